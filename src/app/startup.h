/// @brief Start-up of the main window and everything that connects the program's pieces to it:
/// the settings, the menu bar with its commands, the "S" button and files dropped on the window.
#pragma once

#include <QString>

namespace quorvel {

class Form1;

/// @brief Reads the settings file at `settingsFile` (see SettingsFilePath), offers or hides the
/// "S" button and prepares the screenshot picture, builds the menu bar (File: Open…, Listen…,
/// Export CSV…, Save Picture…, Exit; Info), connects the menu, the "S" button, dropped files and
/// the lines the Listen window receives, and centres the window on the screen. Call once, after the
/// window is built and before it is first shown.
void StartUp(Form1& form, const QString& settingsFile);

} // namespace quorvel
