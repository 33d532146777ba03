/// @brief Recordings of a pass opened in the window: recognised by their content, decoded to
/// beacon text on a worker thread with progress and cancel, so that the window stays live
/// however long the recording.
#pragma once

#include "decode_recording.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

class QThread;
class QWidget;

namespace quorvel {

/// @brief Whether the file at `path` is a recording, judged by its content, not its name: a
/// regular file the audio reader recognises. Devices and pipes are never recordings.
bool IsRecordingFile(const QString& path);

/// @brief Whether to open a recording, and from when its lines are timed.
struct RecordingStartAnswer {
    bool open = true;
    /// The start the user gave; nothing for the file's own, or for offsets into it.
    std::optional<std::chrono::sys_seconds> start;
};

/// @brief Asks when the recording started, in UTC, when the file itself does not say (in its
/// metadata or its name), offering when it was last written less its length; an empty answer
/// times the lines by their offset into the recording, Cancel opens nothing. Asks nothing of a
/// file that says, or that cannot be read (decoding it then says why).
RecordingStartAnswer AskRecordingStart(QWidget* parent, const QString& path);

/// @brief What decoding a recording gave the window.
struct RecordingText {
    using Outcome = cw::RecoveredText::Outcome;
    Outcome outcome = Outcome::Decoded;
    /// The recovered beacon text, one element a line with time lines among them, "\n" between
    /// lines; on failure what was recovered before it (a truncated recording keeps its lines).
    QString text;
    /// Beacon lines recovered (time lines not counted).
    int lines = 0;
    /// What the Morse reader knew of the doubtful lines among them.
    std::vector<LineDoubt> doubts;
    /// Why it failed, naming the file ("pass.ogg: no Morse signal found"); empty otherwise.
    QString message;
};

/// @brief Decodes one recording on a worker thread. Progress is reported on the owner's thread
/// a few times a second; cancel() stops the worker soon after; destroying the job cancels it
/// and waits for the worker.
class RecordingDecode : public QObject {
    Q_OBJECT

public:
    /// Fractions of the recording reported by `progressed`.
    static constexpr int ProgressSteps = 1000;

    /// `start`: when the recording started, over what the file says (see
    /// cw::RecordingDecodeOptions).
    explicit RecordingDecode(QString path, std::optional<std::chrono::sys_seconds> start = {},
                             QObject* parent = nullptr);
    ~RecordingDecode() override;

    void start();
    void cancel();
    bool isRunning() const;

    /// Valid once `finished` has been emitted.
    const RecordingText& result() const { return result_; }

signals:
    /// Done so far, in ProgressSteps.
    void progressed(int done);
    void finished();

private:
    void reportProgress();
    void takeResult();

    QString path_;
    std::optional<std::chrono::sys_seconds> start_;
    QThread* worker_ = nullptr;
    QTimer progressTimer_;
    /// Shared with the worker thread.
    std::atomic<int> done_{0};
    std::atomic<bool> cancelled_{false};
    int reported_ = -1;
    /// Written by the worker, read once it has finished.
    RecordingText result_;
};

} // namespace quorvel
