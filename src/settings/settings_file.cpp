/*
 * Finds conf.ini and reads it into Settings. SettingsFilePath passes the executable's folder and
 * the user's writable configuration folder to FindSettingsFile. ReadSettingsFile starts from the
 * defaults and hands the file's bytes to LoadSettings.
 */
#include "settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quorvel {
namespace {

const QString FileName = QStringLiteral("conf.ini");

} // namespace

QString FindSettingsFile(const QString& programFolder, const QString& userFolder) {
    const QString beside = QDir(programFolder).filePath(FileName);
    const QString user = QDir(userFolder).filePath(FileName);
    // The user folder's copy is taken only when the program folder has none and the user folder
    // has one.
    return !QFileInfo::exists(beside) && QFileInfo::exists(user) ? user : beside;
}

QString SettingsFilePath() {
    return FindSettingsFile(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

Settings ReadSettingsFile(const QString& path) {
    Settings settings;
    QFile file(path);
    // If the file cannot be opened, parsing is skipped and the defaults are returned.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        LoadSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                     settings);
    }
    return settings;
}

} // namespace quorvel
