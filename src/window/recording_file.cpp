#include "recording_file.h"

#include "decode_recording.h"
#include "recording.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds ProgressInterval{100};

std::filesystem::path FileSystemPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

bool IsRecordingFile(const QString& path) {
    // The audio reader would wait forever on a pipe that nobody writes to.
    return QFileInfo(path).isFile() && cw::IsRecording(FileSystemPath(path));
}

RecordingDecode::RecordingDecode(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), workerResult_(std::make_shared<RecordingText>()) {
    progressTimer_.setInterval(ProgressInterval);
    connect(&progressTimer_, &QTimer::timeout, this, &RecordingDecode::reportProgress);
}

RecordingDecode::~RecordingDecode() {
    if (worker_ != nullptr) {
        cancel();
        worker_->wait();
    }
}

void RecordingDecode::start() {
    if (worker_ != nullptr) {
        return;
    }
    // The worker shares only the atomics and its own result with this object.
    worker_ = QThread::create([path = FileSystemPath(path_), result = workerResult_, done = &done_,
                               cancelled = &cancelled_] {
        const cw::RecoveredText recovered =
            cw::DecodeRecording(path, [done, cancelled](double fraction) {
                done->store(static_cast<int>(std::lround(fraction * ProgressSteps)));
                return !cancelled->load();
            });
        switch (recovered.outcome) {
        case cw::RecoveredText::Outcome::Decoded:
            result->outcome = RecordingText::Outcome::Decoded;
            break;
        case cw::RecoveredText::Outcome::Failed:
            result->outcome = RecordingText::Outcome::Failed;
            break;
        case cw::RecoveredText::Outcome::Cancelled:
            result->outcome = RecordingText::Outcome::Cancelled;
            break;
        }
        QStringList lines;
        for (const std::string& line : recovered.lines) {
            lines << QString::fromStdString(line);
        }
        result->lines = static_cast<int>(lines.size());
        result->text = lines.join(QLatin1Char('\n'));
        result->message = QString::fromStdString(recovered.message);
    });
    worker_->setParent(this);
    connect(worker_, &QThread::finished, this, &RecordingDecode::takeResult);
    progressTimer_.start();
    worker_->start();
}

void RecordingDecode::cancel() {
    cancelled_.store(true);
}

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
    reportProgress();
    result_ = *workerResult_;
    emit finished();
}

} // namespace quorvel
