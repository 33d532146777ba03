#include "settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace quorvel {

QString SettingsFilePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("conf.ini"));
}

Settings ReadSettingsFile(const QString& path) {
    Settings settings;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        LoadSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                     settings);
    }
    return settings;
}

} // namespace quorvel
