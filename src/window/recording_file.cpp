#include "recording_file.h"

#include "recording.h"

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
    return cw::IsRecording(FileSystemPath(path));
}

RecordingDecode::RecordingDecode(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {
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
    // The worker shares only the atomics and the result with this object, which waits for it
    // before it goes.
    worker_ = QThread::create([path = FileSystemPath(path_), result = &result_, done = &done_,
                               cancelled = &cancelled_] {
        const cw::RecoveredText recovered =
            cw::DecodeRecording(path, [done, cancelled](std::optional<double> fraction) {
                done->store(static_cast<int>(std::lround(fraction.value_or(0) * ProgressSteps)));
                return !cancelled->load();
            });
        result->outcome = recovered.outcome;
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
    emit finished();
}

} // namespace quorvel
