// Audio inputs for the Listen window's tests: a list the test sets, and streams whose samples
// and failures the test hands in from its own thread.
#pragma once

#include "audio_input.h"

#include <QList>

#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::test {

class FakeStream;

/// The test's end of a fake stream. It outlives the stream, so the test may go on feeding
/// after listening stopped (nothing then arrives).
class FakeFeed {
public:
    /// Samples for the stream to deliver; they arrive in the stream's thread in order.
    void feed(std::vector<float> samples);
    /// The stream reports that its input failed, after the samples fed before.
    void fail(const QString& reason);

private:
    friend class FakeStream;
    std::mutex mutex_;
    FakeStream* stream_ = nullptr;
    std::vector<float> samples_;
};

class FakeStream : public AudioStream {
public:
    FakeStream(std::shared_ptr<FakeFeed> feed, double sampleRate, QString name, QString startError);
    ~FakeStream() override;
    bool start(QString& error) override;
    void read(std::vector<float>& mono) override;
    void stop() override {}
    double sampleRate() const override { return sampleRate_; }
    QString name() const override { return name_; }

private:
    friend class FakeFeed;
    std::shared_ptr<FakeFeed> feed_;
    double sampleRate_;
    QString name_;
    QString startError_;
};

/// Inputs as the test lists them; each open makes a stream fed through `lastFeed`.
class FakeInputs : public AudioInputs {
public:
    QList<AudioInput> inputs() const override { return inputs_; }
    std::unique_ptr<AudioStream> open(const QByteArray& id) const override;

    void setInputs(QList<AudioInput> inputs);
    /// Changes the list without saying so, as some sound systems do (Qt 6.4 on PulseAudio).
    void setInputsSilently(QList<AudioInput> inputs) { inputs_ = std::move(inputs); }

    double sampleRate = 8000;
    /// When set, starting a stream fails with this reason.
    QString startError;
    mutable std::shared_ptr<FakeFeed> lastFeed;
    mutable QByteArray lastOpened;

private:
    QList<AudioInput> inputs_;
};

} // namespace quorvel::test
