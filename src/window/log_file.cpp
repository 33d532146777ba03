#include "log_file.h"

#include "output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

#include <sstream>

namespace quorvel {

LogLoad LoadLogFile(QPlainTextEdit* box, const QString& path, const ConfirmLargeLog& confirmLarge) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto failed = [&shown](const QString& reason) {
        return LogLoad{LogLoad::Outcome::Failed,
                       QStringLiteral("Could not open %1: %2").arg(shown, reason)};
    };
    // A device or pipe may never end; only regular files are read.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        return failed(info.isDir() ? QStringLiteral("it is a folder, not a file.")
                                   : QStringLiteral("it is not a regular file."));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failed(file.errorString() + QLatin1Char('.'));
    }
    if (file.size() > LargeLogBytes && !confirmLarge(shown, file.size())) {
        return {LogLoad::Outcome::Declined, {}};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return failed(file.errorString() + QLatin1Char('.'));
    }
    if (bytes.contains('\0')) {
        return failed(QStringLiteral("it is not a text file (it holds NUL bytes)."));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return failed(QStringLiteral("it is not UTF-8 text."));
    }
    box->setPlainText(text);
    return {LogLoad::Outcome::Loaded, {}};
}

QString DroppedLogFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().first().isLocalFile()) {
        return {};
    }
    return data->urls().first().toLocalFile();
}

QString ExportCsv(const TelemetryState& state, const QString& path) {
    std::ostringstream csv;
    WriteCsv(state, csv);
    const std::string bytes = csv.str();
    // Written aside and renamed when complete, so that a failure leaves any earlier file whole.
    const auto size = static_cast<qint64>(bytes.size());
    QSaveFile file(path);
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(bytes.data(), size) == size && file.commit();
    return written ? QString() : file.errorString();
}

} // namespace quorvel
