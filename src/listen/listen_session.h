/// @brief Listening in a thread of its own: a stream's samples go through the live pipeline
/// there, and what they produce comes back to the thread that made the session as signals.
#pragma once

#include "beacon_pipeline.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

class AudioStream;
class ListenWorker;

/// @brief Reads the wall clock. Tests hand in a clock of their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// @brief The system's clock.
std::chrono::system_clock::time_point SystemClock();

/// @brief Where the audio of an update stands in time: the wall clock when its newest sample
/// was read, and how many seconds of audio the run had read by then.
struct AudioClock {
    std::chrono::system_clock::time_point readAt;
    double audioSeconds = 0;

    /// @brief When the moment `offset` seconds into the run's audio was received, UTC, whole
    /// seconds: the read's time less the audio read since that moment.
    std::chrono::sys_seconds timeOf(double offset) const;
};

/// @brief Starts, steers and stops listening. The stream, the pipeline and any recording of
/// the pass live in the session's thread and are used there only; their results arrive through
/// queued signals, so decoding never holds up the window and the window never holds up
/// decoding.
class ListenSession : public QObject {
    Q_OBJECT

public:
    /// `clock` is read in the session's thread whenever samples arrive.
    explicit ListenSession(WallClock clock, QObject* parent = nullptr);
    /// Ends listening at once; results not yet delivered are dropped.
    ~ListenSession() override;

    /// @brief Starts listening to the stream (made in this thread, without a parent), and
    /// records the pass into `recordingFolder` unless it is empty. Either started or stopped
    /// follows.
    void start(std::unique_ptr<AudioStream> stream, const QString& recordingFolder);
    /// @brief Stops listening: what the decoder and the reader still hold comes out in a last
    /// update, then stopped("") follows.
    void stop();
    /// @brief From start until stopped arrives.
    bool isListening() const { return listening_; }

    void setTone(double hz);
    void setAutomaticTone();

signals:
    // All emitted in the session's thread, and so queued to receivers in others.

    /// Listening began; `name` names the input, `sampleRate` is the rate it records at.
    void started(const QString& name, double sampleRate);
    void updated(const quorvel::cw::PipelineUpdate& update, const quorvel::AudioClock& clock);
    /// The pass is being recorded to the file at `path`, or (with `path` empty) it cannot be
    /// recorded, or no more: `error` says why.
    void recording(const QString& path, const QString& error);
    /// Listening ended: `reason` is empty when stop() ended it, otherwise it says what went
    /// wrong. Every update of the run has arrived before.
    void stopped(const QString& reason);

private:
    QThread thread_;
    ListenWorker* worker_;
    bool listening_ = false;
};

} // namespace quorvel
