/// @brief What the main window does at load after writing its captions, and the handlers of
/// its "S" button and menu.
#pragma once

#include <QString>

namespace quorvel {

class Form1;

/// @brief Reads the settings file at `settingsFile` (see SettingsFilePath), offers or hides the
/// "S" button, prepares the screenshot picture, and connects the "S" button, "Exit" and
/// "Info". Call once, after the window is built and before it is first shown.
void StartUp(Form1& form, const QString& settingsFile);

} // namespace quorvel
