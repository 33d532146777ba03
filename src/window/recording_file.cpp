/*
 * Recognises recordings, asks for a recording's start time when the file gives none, and decodes a
 * recording on a worker thread. A RecordingDecode is built with the path and an optional start,
 * then start() runs a QThread whose lambda decodes and fills result_. The worker stores progress
 * in an atomic that a timer on the owner's thread polls and emits as progressed, and cancel() sets
 * an atomic flag that the progress callback reads. When the thread ends, takeResult stops the
 * timer, reports the last progress and emits finished; only after that may result() be read.
 */
#include "recording_file.h"

#include "log_lines.h"
#include "recording.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QThread>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

namespace quorvel {
namespace {

// The atomic is polled ten times a second, and progressed is emitted only on ticks where its value
// changed.
constexpr std::chrono::milliseconds ProgressInterval{100};

std::filesystem::path FileSystemPath(const QString& path) {
    // The path goes through UTF-16, which std::filesystem::path takes as it is, instead of through
    // an 8-bit form of the Qt string.
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

bool IsRecordingFile(const QString& path) {
    return cw::IsRecording(FileSystemPath(path));
}

RecordingStartAnswer AskRecordingStart(QWidget* parent, const QString& path) {
    std::string error;
    const std::unique_ptr<cw::RecordingReader> reader =
        cw::RecordingReader::Open(FileSystemPath(path), error);
    // A file that cannot be opened, or that gives its own start, gets the default answer: open it
    // with no start given, so decoding either reports the error or uses the file's time.
    if (!reader || reader->startTime()) {
        return {};
    }
    // A recorder usually writes its file to the end of the recording.
    QDateTime likely = QFileInfo(path).lastModified().toUTC();
    // Steps back by the recording's length: 480000 frames at 8000 Hz move the suggestion 60 s
    // earlier. It is skipped when the length is unknown or the rate is not positive, which would
    // divide by zero; the cast drops any fraction of a second.
    if (const std::optional<std::int64_t> frames = reader->frames();
        frames && reader->sampleRate() > 0) {
        likely = likely.addSecs(
            -static_cast<qint64>(static_cast<double>(*frames) / reader->sampleRate()));
    }
    QString text = likely.toString(Qt::ISODate);
    QString problem;
    // Asks until the answer is cancelled, empty or readable. After an unreadable answer, the
    // prompt starts with what was wrong, and the field still holds the typed text.
    for (;;) {
        bool ok = false;
        text =
            QInputDialog::getText(
                parent, QStringLiteral("Open"),
                QStringLiteral("%1%2 does not say when it was recorded.\nWhen did it start, in UTC "
                               "(2026-12-13T10:22:05Z)?\nLeave it empty to time the lines by "
                               "their offset into the recording.")
                    .arg(problem, QFileInfo(path).fileName()),
                QLineEdit::Normal, text, &ok)
                .trimmed();
        if (!ok) {
            return {false, std::nullopt};
        }
        if (text.isEmpty()) {
            return {};
        }
        if (const auto start = ReadUtcTime(text.toStdString())) {
            return {true, start};
        }
        problem = QStringLiteral("'%1' is not a date and time.\n").arg(text);
    }
}

RecordingDecode::RecordingDecode(QString path, std::optional<std::chrono::sys_seconds> start,
                                 QObject* parent)
    : QObject(parent), path_(std::move(path)), start_(start) {
    progressTimer_.setInterval(ProgressInterval);
    connect(&progressTimer_, &QTimer::timeout, this, &RecordingDecode::reportProgress);
}

// Cancel, then wait: the worker's lambda holds pointers into this object, so the thread must end
// first. The thread is a child of this object and is deleted with it after the wait.
RecordingDecode::~RecordingDecode() {
    if (worker_ != nullptr) {
        cancel();
        worker_->wait();
    }
}

void RecordingDecode::start() {
    // A job runs only once: a second call does nothing, even after the first run has finished.
    if (worker_ != nullptr) {
        return;
    }
    // The worker shares only the atomics and the result with this object, which waits for it
    // before it goes.
    worker_ = QThread::create([path = FileSystemPath(path_), start = start_, result = &result_,
                               done = &done_, cancelled = &cancelled_] {
        cw::RecordingDecodeOptions options;
        options.start = start;
        options.progress = [done, cancelled](std::optional<double> fraction) {
            // A fraction of 0.4567 becomes lround(456.7) = 457 ProgressSteps, and a missing
            // fraction counts as 0. The callback returns false once cancel() has set the flag.
            done->store(static_cast<int>(std::lround(fraction.value_or(0) * ProgressSteps)));
            return !cancelled->load();
        };
        const cw::RecoveredText recovered = cw::DecodeRecording(path, options);
        result->outcome = recovered.outcome;
        QStringList lines;
        for (const std::string& line : recovered.lines) {
            lines << QString::fromStdString(line);
        }
        result->lines = recovered.beaconLines;
        result->text = lines.join(QLatin1Char('\n'));
        result->message = QString::fromStdString(recovered.message);
        result->doubts = recovered.doubts;
    });
    worker_->setParent(this);
    // The thread emits finished on its own thread, while this object lives on the owner's thread,
    // so Qt queues the call and takeResult runs on the owner's thread.
    connect(worker_, &QThread::finished, this, &RecordingDecode::takeResult);
    progressTimer_.start();
    worker_->start();
}

void RecordingDecode::cancel() {
    cancelled_.store(true);
}

// False before start() and once the thread has finished.
bool RecordingDecode::isRunning() const {
    return worker_ != nullptr && !worker_->isFinished();
}

void RecordingDecode::reportProgress() {
    if (const int done = done_.load(); done != reported_) {
        reported_ = done;
        emit progressed(done);
    }
}

void RecordingDecode::takeResult() {
    progressTimer_.stop();
    // A last report emits the final value before finished, even when the worker ended between two
    // timer ticks.
    reportProgress();
    emit finished();
}

} // namespace quorvel
