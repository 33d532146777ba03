#include "log_file.h"

#include "input_content.h"
#include "output.h"
#include "utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <sstream>

namespace quorvel {
namespace {

/// Writes the bytes aside and renames the file when complete, so that a failure leaves any
/// earlier file whole. Returns an empty text or why it failed.
QString WriteWholeFile(const QString& path, const QByteArray& bytes,
                       QIODevice::OpenMode mode = QIODevice::NotOpen) {
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly | mode) &&
                         file.write(bytes) == bytes.size() && file.commit();
    return written ? QString() : file.errorString();
}

} // namespace

LogLoad PlaceLogText(QPlainTextEdit* box, const QString& text, const QString& shownPath,
                     const ChooseLogPlacement& choosePlacement) {
    LogPlacement placement = LogPlacement::Replace;
    if (!box->document()->isEmpty()) {
        const std::optional<LogPlacement> chosen = choosePlacement(shownPath);
        if (!chosen) {
            return {LogLoad::Outcome::Declined, {}};
        }
        placement = *chosen;
    }
    // An edit through a cursor, not setPlainText, which would clear the undo history and with
    // it the user's way back to the text they had.
    QTextCursor cursor(box->document());
    cursor.beginEditBlock();
    if (placement == LogPlacement::Replace) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    } else {
        cursor.movePosition(QTextCursor::End);
        if (!cursor.block().text().isEmpty()) {
            cursor.insertBlock();
        }
    }
    const int start = cursor.position();
    cursor.insertText(text);
    cursor.endEditBlock();
    // The first line of the log in view, as after opening it in an empty box.
    cursor.setPosition(start);
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
    return {LogLoad::Outcome::Loaded, {}};
}

LogLoad LoadLogFile(QPlainTextEdit* box, const QString& path, const LogQuestions& ask) {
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
    if (file.size() > LargeLogBytes && !ask.confirmLarge(shown, file.size())) {
        return {LogLoad::Outcome::Declined, {}};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return failed(file.errorString() + QLatin1Char('.'));
    }
    if (cw::HoldsNul(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        return failed(QString::fromUtf8(cw::NotTextReason) + QLatin1Char('.'));
    }
    // Bytes that are not UTF-8 are read as the command-line decoder reads them.
    Utf8Replacements replacements;
    const std::u16string text = Utf8ToUtf16(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &replacements);
    LogLoad load =
        PlaceLogText(box, QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())),
                     shown, ask.choosePlacement);
    if (load.outcome == LogLoad::Outcome::Loaded) {
        load.notice = QString::fromStdString(
            Utf8Notice(QFileInfo(path).fileName().toStdString(), replacements));
    }
    return load;
}

QString DroppedLogFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().first().isLocalFile()) {
        return {};
    }
    return data->urls().first().toLocalFile();
}

QString SaveLogText(const QString& text, const QString& path) {
    // Text mode writes the system's line ends.
    return WriteWholeFile(path, text.toUtf8(), QIODevice::Text);
}

QString ExportCsv(const TelemetryState& state, const QString& path) {
    std::ostringstream csv;
    WriteCsv(state, csv);
    return WriteWholeFile(path, QByteArray::fromStdString(csv.str()));
}

} // namespace quorvel
