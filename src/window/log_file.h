/// @brief Log files: reading a log into the input box, the file a drag onto the window carries,
/// saving the input box as a log, and exporting the decoded frames as CSV.
#pragma once

#include "frame_tables.h"

#include <QString>

#include <functional>
#include <optional>

class QMimeData;
class QPlainTextEdit;

namespace quorvel {

/// Logs above this size are loaded only after the user agrees: they take a while to show.
inline constexpr qint64 LargeLogBytes = qint64{64} * 1024 * 1024;

/// @brief What became of a log that was to be loaded. `message` says why it was not loaded and
/// names the file; it is empty when the log was loaded or the user declined a large one.
/// `notice`, for a loaded log, says how many invalid UTF-8 sequences were read as U+FFFD and
/// where the first one is; it is empty when there were none.
struct LogLoad {
    enum class Outcome { Loaded, Declined, Failed };
    Outcome outcome;
    QString message;
    QString notice = {};
};

/// Asked before a log above LargeLogBytes is read: the shown file name and its size in bytes.
using ConfirmLargeLog = std::function<bool(const QString& shownPath, qint64 bytes)>;

/// Where a log goes when the box already holds text.
enum class LogPlacement { Replace, Append };

/// Asked when the box already holds text: where the log named by `shownPath` goes, or nothing
/// to leave the box as it is.
using ChooseLogPlacement = std::function<std::optional<LogPlacement>(const QString& shownPath)>;

/// The questions loading a log may ask the user.
struct LogQuestions {
    ConfirmLargeLog confirmLarge;
    ChooseLogPlacement choosePlacement;
};

/// @brief Puts a log's text into the box, which then decodes it as after any edit: into an
/// empty box at once, otherwise where `choosePlacement` says, replacing the box's text or
/// appending on a line of its own after it. Either way the change is one undo step, so undo
/// brings back exactly the earlier text. `Declined` when the user chose to leave the box alone.
LogLoad PlaceLogText(QPlainTextEdit* box, const QString& text, const QString& shownPath,
                     const ChooseLogPlacement& choosePlacement);

/// @brief Reads a UTF-8 text file (any line ends, an optional byte-order mark) and places it in
/// the box as PlaceLogText does. Invalid UTF-8 sequences are read as U+FFFD, as the
/// command-line decoder reads them. A file that cannot be read or holds NUL bytes (it is no
/// text) leaves the box as it was.
LogLoad LoadLogFile(QPlainTextEdit* box, const QString& path, const LogQuestions& ask);

/// @brief The one local file a drag carries, or an empty text when it carries anything else
/// (text, several files, a remote address), which is not a log to load.
QString DroppedLogFile(const QMimeData* data);

/// @brief Writes the text as a UTF-8 log with the system's line ends (CR LF on Windows). The
/// file is replaced only when complete. Returns an empty text, or why the file could not be
/// written.
QString SaveLogText(const QString& text, const QString& path);

/// @brief Writes every stored frame as the command-line decoder's CSV. The file is replaced
/// only when complete. Returns an empty text, or why the file could not be written.
QString ExportCsv(const TelemetryState& state, const QString& path);

} // namespace quorvel
