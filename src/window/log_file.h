/// @brief Working with log files: opening or dropping a log into the input box, exporting the
/// decoded frames as CSV and saving the telemetry and chart panels as a PNG.
#pragma once

#include "frame_tables.h"

#include <QObject>
#include <QString>

#include <functional>

class QPlainTextEdit;

namespace quorvel {

class Form1;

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

/// @brief Reads a UTF-8 text file (any line ends, an optional byte-order mark) into the box,
/// which then decodes it as after any edit. Invalid UTF-8 sequences are read as U+FFFD, as the
/// command-line decoder reads them. A file that cannot be read or holds NUL bytes (it is no
/// text) leaves the box as it was.
LogLoad LoadLogFile(QPlainTextEdit* box, const QString& path, const ConfirmLargeLog& confirmLarge);

/// @brief Writes every stored frame as the command-line decoder's CSV. The file is replaced
/// only when complete. Returns an empty text, or why the file could not be written.
QString ExportCsv(const TelemetryState& state, const QString& path);

/// @brief Saves ConverterCrop of the window's client area as a PNG, one pixel per window pixel.
/// The file is replaced only when complete. Returns an empty text, or why the file could not
/// be written.
QString SavePicture(const Form1& form, const QString& path);

/// @brief The window's side of the above: the File menu's "Open…", "Export CSV…" and
/// "Save Picture…", dropping a file onto the window, and the dialogs that go with them.
class LogFileActions : public QObject {
    Q_OBJECT

public:
    explicit LogFileActions(Form1* form);

    /// Loads the log, asking before a large one and showing why one could not be loaded.
    void open(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseAndOpen();
    void exportCsv();
    void savePicture();
    QString chooseSaveName(const QString& title, const QString& fileName, const QString& filter,
                           const QString& suffix);
    void reportSaved(const QString& path, const QString& error);

    Form1* form_;
    /// The folder of the last file opened or saved, where the next dialog starts.
    QString folder_;
};

} // namespace quorvel
