/// @brief Start-up of the main window and everything that connects the program's pieces to it:
/// the settings, the menu bar with its commands, the "S" button, files dropped on the window,
/// the lines received live and closing the window.
#pragma once

#include <QString>

namespace quorvel {

class Form1;

/// @brief Reads the settings file at `settingsFile` (see SettingsFilePath), offers or hides the
/// "S" button and prepares the screenshot picture, builds the menu bar (File: Open…, Save,
/// Save As…, Listen…, Received Lines Folder, Export CSV…, Save Picture…, Exit; Info), connects
/// the menu, the "S" button, dropped files and the lines the Listen window receives (into the
/// journal and the input box), asks before the window closes over unsaved lines, and centres
/// the window on the screen. Call once, after the window is built and before it is first shown.
void StartUp(Form1& form, const QString& settingsFile);

} // namespace quorvel
