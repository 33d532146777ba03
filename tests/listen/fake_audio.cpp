/*
 * Stands in for real audio capture: the test pushes samples or a failure into a shared FakeFeed
 * from its own thread, and the FakeStream attached to that feed learns of them through signals
 * posted to the stream's thread, then drains the samples with read. The feed's mutex guards both
 * the waiting samples and the pointer to the stream it currently serves.
 */
#include "fake_audio.h"

#include <algorithm>

namespace quorvel::test {

void FakeFeed::feed(std::vector<float> samples) {
    const std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    if (stream_ != nullptr) {
        // Because feed and fail post under the same lock to the same object, a failure arrives
        // after the samples fed before it.
        QMetaObject::invokeMethod(stream_, [stream = stream_] { emit stream->readyRead(); });
    }
}

void FakeFeed::fail(const QString& reason) {
    const std::lock_guard lock(mutex_);
    if (stream_ != nullptr) {
        QMetaObject::invokeMethod(stream_,
                                  [stream = stream_, reason] { emit stream->failed(reason); });
    }
}

FakeStream::FakeStream(std::shared_ptr<FakeFeed> feed, double sampleRate, QString name,
                       QString startError)
    : feed_(std::move(feed)), sampleRate_(sampleRate), name_(std::move(name)),
      startError_(std::move(startError)) {}

FakeStream::~FakeStream() {
    // Detaching under the lock means later feeds only pile up samples instead of posting to a
    // destroyed stream.
    const std::lock_guard lock(feed_->mutex_);
    feed_->stream_ = nullptr;
}

bool FakeStream::start(QString& error) {
    if (!startError_.isEmpty()) {
        error = startError_;
        return false;
    }
    const std::lock_guard lock(feed_->mutex_);
    feed_->stream_ = this;
    // Samples fed before the start are waiting.
    if (!feed_->samples_.empty()) {
        // Queued, so readyRead comes after start returns, even on the stream's own thread.
        QMetaObject::invokeMethod(
            this, [this] { emit readyRead(); }, Qt::QueuedConnection);
    }
    return true;
}

void FakeStream::read(std::vector<float>& mono) {
    const std::lock_guard lock(feed_->mutex_);
    mono.insert(mono.end(), feed_->samples_.begin(), feed_->samples_.end());
    // Cleared so that each sample is delivered once.
    feed_->samples_.clear();
}

std::unique_ptr<AudioStream> FakeInputs::open(const QByteArray& id) const {
    const auto found = std::find_if(inputs_.begin(), inputs_.end(),
                                    [&id](const AudioInput& input) { return input.id == id; });
    if (found == inputs_.end()) {
        return nullptr;
    }
    // Each open replaces lastFeed, so the test always feeds the newest stream.
    lastFeed = std::make_shared<FakeFeed>();
    lastOpened = id;
    return std::make_unique<FakeStream>(lastFeed, sampleRate, found->description, startError);
}

void FakeInputs::setInputs(QList<AudioInput> inputs) {
    inputs_ = std::move(inputs);
    emit inputsChanged();
}

} // namespace quorvel::test
