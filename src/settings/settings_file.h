/// @brief Finding and reading conf.ini: in the program's own folder, or in the user's
/// configuration folder.
#pragma once

#include "settings.h"

#include <QString>

namespace quorvel {

/// @brief The conf.ini to read: the one in `programFolder` when there is one, else the one in
/// `userFolder` when there is one there; with neither, the path in `programFolder`, which is
/// then missing and leaves the defaults.
QString FindSettingsFile(const QString& programFolder, const QString& userFolder);

/// @brief FindSettingsFile for the folder of the program's executable and the user's
/// configuration folder (~/.config/quorvel on Linux, %LOCALAPPDATA%\quorvel on Windows), so
/// that a program installed where the user cannot write is still configured. Needs a
/// QCoreApplication carrying the program's name.
QString SettingsFilePath();

/// @brief The settings that the file at `path` gives. A missing, unreadable or empty file
/// leaves the defaults; nothing is reported, since running without the file is normal.
Settings ReadSettingsFile(const QString& path);

} // namespace quorvel
