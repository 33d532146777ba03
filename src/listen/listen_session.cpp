#include "listen_session.h"

#include "audio_input.h"
#include "listen_worker.h"

namespace quorvel {

void ListenWorker::begin(const std::shared_ptr<AudioStream>& stream) {
    stream_ = stream;
    connect(stream_.get(), &AudioStream::readyRead, this, &ListenWorker::readSamples);
    // Queued: the stream is not ended from inside its own signal.
    connect(stream_.get(), &AudioStream::failed, this, &ListenWorker::finish, Qt::QueuedConnection);
    QString error;
    if (!stream_->start(error)) {
        stream_.reset();
        emit stopped(error);
        return;
    }
    std::string problem;
    pipeline_ = cw::BeaconPipeline::Create(stream_->sampleRate(), problem);
    if (!pipeline_) {
        stream_->stop();
        const QString reason = QStringLiteral("“%1” cannot be used: %2.")
                                   .arg(stream_->name(), QString::fromStdString(problem));
        stream_.reset();
        emit stopped(reason);
        return;
    }
    emit started(stream_->name(), stream_->sampleRate());
}

void ListenWorker::readSamples() {
    if (!pipeline_) {
        return;
    }
    samples_.clear();
    stream_->read(samples_);
    // A sound server may signal now and then with nothing to read.
    if (samples_.empty()) {
        return;
    }
    pipeline_->push(samples_);
    emit updated(pipeline_->take());
}

void ListenWorker::finish(const QString& reason) {
    if (!stream_) {
        return;
    }
    // Whatever arrived before the end is decoded too.
    readSamples();
    stream_->stop();
    stream_->disconnect(this);
    stream_.reset();
    if (pipeline_) {
        pipeline_->finish();
        emit updated(pipeline_->take());
        pipeline_.reset();
    }
    emit stopped(reason);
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

ListenSession::ListenSession(QObject* parent) : QObject(parent), worker_(new ListenWorker) {
    thread_.setObjectName(QStringLiteral("Listening"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &ListenWorker::started, this, &ListenSession::started);
    connect(worker_, &ListenWorker::updated, this, &ListenSession::updated);
    connect(worker_, &ListenWorker::stopped, this, [this](const QString& reason) {
        listening_ = false;
        emit stopped(reason);
    });
    thread_.start();
}

ListenSession::~ListenSession() {
    thread_.quit();
    thread_.wait();
}

void ListenSession::start(std::unique_ptr<AudioStream> stream) {
    listening_ = true;
    stream->moveToThread(&thread_);
    // Shared, so that the stream is deleted also when the thread ends before taking it.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, shared = std::shared_ptr<AudioStream>(std::move(stream))] {
            worker->begin(shared);
        });
}

void ListenSession::stop() {
    QMetaObject::invokeMethod(worker_, &ListenWorker::end);
}

void ListenSession::setTone(double hz) {
    QMetaObject::invokeMethod(worker_, [worker = worker_, hz] { worker->setTone(hz); });
}

void ListenSession::setAutomaticTone() {
    QMetaObject::invokeMethod(worker_, &ListenWorker::setAutomaticTone);
}

} // namespace quorvel
