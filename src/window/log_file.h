/// @brief Log files: reading a log into the input box, the file a drag onto the window carries,
/// and exporting the decoded frames as CSV.
#pragma once

#include "frame_tables.h"

#include <QString>

#include <functional>

class QMimeData;
class QPlainTextEdit;

namespace quorvel {

/// Logs above this size are loaded only after the user agrees: they take a while to show.
inline constexpr qint64 LargeLogBytes = qint64{64} * 1024 * 1024;

/// @brief What became of a log that was to be loaded. `message` says why it was not loaded and
/// names the file; it is empty when the log was loaded or the user declined a large one.
struct LogLoad {
    enum class Outcome { Loaded, Declined, Failed };
    Outcome outcome;
    QString message;
};

/// Asked before a log above LargeLogBytes is read: the shown file name and its size in bytes.
using ConfirmLargeLog = std::function<bool(const QString& shownPath, qint64 bytes)>;

/// @brief Reads a UTF-8 text file (any line ends, an optional byte-order mark) into the box,
/// which then decodes it as after any edit. A file that cannot be read, holds NUL bytes or is
/// not valid UTF-8 leaves the box as it was.
LogLoad LoadLogFile(QPlainTextEdit* box, const QString& path, const ConfirmLargeLog& confirmLarge);

/// @brief The one local file a drag carries, or an empty text when it carries anything else
/// (text, several files, a remote address), which is not a log to load.
QString DroppedLogFile(const QMimeData* data);

/// @brief Writes every stored frame as the command-line decoder's CSV. The file is replaced
/// only when complete. Returns an empty text, or why the file could not be written.
QString ExportCsv(const TelemetryState& state, const QString& path);

} // namespace quorvel
