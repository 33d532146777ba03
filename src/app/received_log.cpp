/*
 * Puts each received line, after any time line due before it, into the journal and then the input
 * box, and reports journal failures to the caller's callback.
 */
#include "received_log.h"

#include "listen_window.h"
#include "received_line.h"

#include <vector>

namespace quorvel {

ReceivedLog::ReceivedLog(QPlainTextEdit* box, const QString& journalFolder,
                         std::function<void(const QString&)> report)
    : box_(box), journal_(journalFolder.toStdU16String()), report_(std::move(report)) {}

void ReceivedLog::add(const ReceivedLine& line) {
    const std::string text = line.text.toStdString();
    std::vector<std::string> lines;
    // A time line comes back only when one is due; it then precedes the line in both the journal
    // and the box.
    if (std::optional<std::string> timeLine =
            placer_.lineBefore(text, ReceptionTime::Utc(line.time))) {
        lines.push_back(std::move(*timeLine));
    }
    lines.push_back(text);

    const std::string error = journal_.append(lines, line.time);
    // A repeated failure is reported once; a successful append clears lastError_, so the same
    // failure after a success is reported again.
    if (!error.empty() && error != lastError_) {
        QString shown = QString::fromStdString(error);
        shown[0] = shown[0].toUpper();
        report_(shown + QStringLiteral("; they are in the input box only."));
    }
    lastError_ = error;

    QStringList boxLines;
    for (const std::string& each : lines) {
        boxLines.append(QString::fromStdString(each));
    }
    AppendReceivedLine(box_, boxLines);
}

} // namespace quorvel
