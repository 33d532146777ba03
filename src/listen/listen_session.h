/// @brief Listening in a thread of its own: a stream's samples go through the live pipeline
/// there, and what they produce comes back to the thread that made the session as signals.
#pragma once

#include "beacon_pipeline.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace quorvel {

class AudioStream;
class ListenWorker;

/// @brief Starts, steers and stops listening. The stream, the Morse decoder and the beacon
/// reader live in the session's thread and are used there only; their results arrive through
/// queued signals, so decoding never holds up the window and the window never holds up
/// decoding.
class ListenSession : public QObject {
    Q_OBJECT

public:
    explicit ListenSession(QObject* parent = nullptr);
    /// Ends listening at once; results not yet delivered are dropped.
    ~ListenSession() override;

    /// @brief Starts listening to the stream (made in this thread, without a parent). Either
    /// started or stopped follows.
    void start(std::unique_ptr<AudioStream> stream);
    /// @brief Stops listening: what the decoder and the reader still hold comes out in a last
    /// update, then stopped("") follows.
    void stop();
    /// @brief From start until stopped arrives.
    bool isListening() const { return listening_; }

    void setTone(double hz);
    void setAutomaticTone();

signals:
    /// Listening began; `name` names the input, `sampleRate` is the rate it records at.
    void started(const QString& name, double sampleRate);
    void updated(const quorvel::cw::PipelineUpdate& update);
    /// Listening ended: `reason` is empty when stop() ended it, otherwise it says what went
    /// wrong. Every update of the run has arrived before.
    void stopped(const QString& reason);

private:
    QThread thread_;
    ListenWorker* worker_;
    bool listening_ = false;
};

} // namespace quorvel
