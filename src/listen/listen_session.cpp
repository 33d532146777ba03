/*
 * Runs listening on its own thread: ListenSession owns the thread and a ListenWorker moved to it,
 * and passes each call across with invokeMethod. The worker starts the stream, builds the pipeline
 * at the stream's rate, and on each readyRead reads the samples, advances the audio clock, feeds
 * any pass recording and the pipeline, and emits the update through the session's signals. finish
 * drains the stream, closes the recording, flushes the pipeline and emits stopped, which also
 * clears the session's listening flag.
 */
#include "listen_session.h"

#include "audio_input.h"
#include "listen_worker.h"
#include "recording.h"

namespace quorvel {
namespace {

using namespace std::chrono;

QString FromPath(const std::filesystem::path& path) {
    return QString::fromStdString(cw::PathText(path));
}

} // namespace

system_clock::time_point SystemClock() {
    return system_clock::now();
}

// Example: read at 10:22:07.4 with 12.0 seconds read, offset 9.0 gives 10:22:07.4 − 3.0 =
// 10:22:04.4, floored to 10:22:04.
sys_seconds AudioClock::timeOf(double offset) const {
    return floor<seconds>(
        readAt - duration_cast<system_clock::duration>(duration<double>(audioSeconds - offset)));
}

ListenWorker::ListenWorker(ListenSession& session, WallClock clock)
    : session_(session), clock_(std::move(clock)) {}

void ListenWorker::begin(const std::shared_ptr<AudioStream>& stream,
                         const QString& recordingFolder) {
    stream_ = stream;
    connect(stream_.get(), &AudioStream::readyRead, this, &ListenWorker::readSamples);
    // Queued: the stream is not ended from inside its own signal.
    connect(stream_.get(), &AudioStream::failed, this, &ListenWorker::finish, Qt::QueuedConnection);
    QString error;
    if (!stream_->start(error)) {
        stream_.reset();
        emit session_.stopped(error);
        return;
    }
    std::string problem;
    pipeline_ = cw::BeaconPipeline::Create(stream_->sampleRate(), problem,
                                           cw::BeaconPipeline::KeptSpectrumRows);
    if (!pipeline_) {
        stream_->stop();
        const QString reason = QStringLiteral("“%1” cannot be used: %2.")
                                   .arg(stream_->name(), QString::fromStdString(problem));
        stream_.reset();
        emit session_.stopped(reason);
        return;
    }
    // A new run counts its audio from zero.
    audio_ = {};
    // The recording takes the rate the stream actually records at, known only once it has started.
    if (!recordingFolder.isEmpty()) {
        recording_ = std::make_unique<PassRecording>(recordingFolder.toStdU16String(),
                                                     stream_->sampleRate());
    }
    emit session_.started(stream_->name(), stream_->sampleRate());
}

void ListenWorker::readSamples() {
    if (!pipeline_) {
        return;
    }
    // The newest sample read is the one just captured: the clock dates the read.
    const system_clock::time_point now = clock_();
    samples_.clear();
    stream_->read(samples_);
    // A sound server may signal now and then with nothing to read.
    if (samples_.empty()) {
        return;
    }
    const duration<double> read(static_cast<double>(samples_.size()) / stream_->sampleRate());
    // audioSeconds adds up over the run: two reads of 4800 samples at 48000 Hz give 0.1, then 0.2.
    audio_ = {now, audio_.audioSeconds + read.count()};
    // The block's first sample is dated the block's length before the read.
    record(now - duration_cast<system_clock::duration>(read));
    pipeline_->push(samples_);
    emit session_.updated(pipeline_->take(), audio_);
}

void ListenWorker::record(system_clock::time_point firstSample) {
    if (!recording_) {
        return;
    }
    // Noted before the push, so the path is announced once, on the push that made the file.
    const bool begun = !recording_->path().empty();
    std::string error;
    if (!recording_->push(samples_, firstSample, error)) {
        // A recording that fails is dropped, and listening goes on without it.
        recording_.reset();
        emit session_.recording({}, QString::fromStdString(error));
    } else if (!begun && !recording_->path().empty()) {
        emit session_.recording(FromPath(recording_->path()), {});
    }
}

void ListenWorker::endRecording() {
    if (!recording_) {
        return;
    }
    std::string error;
    if (!recording_->finish(error)) {
        emit session_.recording({}, QString::fromStdString(error));
    }
    recording_.reset();
}

void ListenWorker::finish(const QString& reason) {
    // A second failure, or a stop after a failure, finds stream_ empty and does nothing.
    if (!stream_) {
        return;
    }
    // Whatever arrived before the end is decoded too.
    readSamples();
    // Stopped only after that last read, since stopping may lose samples not yet read.
    stream_->stop();
    stream_->disconnect(this);
    stream_.reset();
    // The recording is closed before stopped is emitted, so any error closing it arrives first.
    endRecording();
    if (pipeline_) {
        pipeline_->finish();
        emit session_.updated(pipeline_->take(), audio_);
        pipeline_.reset();
    }
    emit session_.stopped(reason);
}

void ListenWorker::setTone(double hz) {
    if (pipeline_) {
        pipeline_->setTone(hz);
    }
}

void ListenWorker::setAutomaticTone() {
    if (pipeline_) {
        pipeline_->setAutomaticTone();
    }
}

ListenSession::ListenSession(WallClock clock, QObject* parent)
    : QObject(parent), worker_(new ListenWorker(*this, std::move(clock))) {
    thread_.setObjectName(QStringLiteral("Listening"));
    worker_->moveToThread(&thread_);
    // The worker is deleted in its own thread once that thread's loop ends.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    // Connected first, so that the session is idle again before anyone else hears of the stop.
    connect(this, &ListenSession::stopped, this, [this] { listening_ = false; });
    thread_.start();
}

ListenSession::~ListenSession() {
    // wait blocks until the listening thread has ended, so no worker call outlives the session.
    thread_.quit();
    thread_.wait();
}

void ListenSession::start(std::unique_ptr<AudioStream> stream, const QString& recordingFolder) {
    listening_ = true;
    // Moved before the worker sees it: begin connects and starts it in the listening thread.
    stream->moveToThread(&thread_);
    // Shared, so that the stream is deleted also when the thread ends before taking it.
    QMetaObject::invokeMethod(worker_, [worker = worker_, recordingFolder,
                                        shared = std::shared_ptr<AudioStream>(std::move(stream))] {
        worker->begin(shared, recordingFolder);
    });
}

void ListenSession::stop() {
    // Queued behind earlier calls, so a stop right after start runs after begin.
    QMetaObject::invokeMethod(worker_, &ListenWorker::end);
}

void ListenSession::setTone(double hz) {
    QMetaObject::invokeMethod(worker_, [worker = worker_, hz] { worker->setTone(hz); });
}

void ListenSession::setAutomaticTone() {
    QMetaObject::invokeMethod(worker_, &ListenWorker::setAutomaticTone);
}

} // namespace quorvel
