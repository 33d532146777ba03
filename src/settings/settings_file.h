/// @brief Reading conf.ini from the program's own folder.
#pragma once

#include "settings.h"

#include <QString>

namespace quorvel {

/// @brief conf.ini in the folder of the program's executable. Needs a QCoreApplication.
QString SettingsFilePath();

/// @brief The settings that the file at `path` gives. A missing, unreadable or empty file
/// leaves the defaults; nothing is reported, since running without the file is normal.
Settings ReadSettingsFile(const QString& path);

} // namespace quorvel
