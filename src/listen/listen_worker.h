// The half of a listening session that lives in the session's thread. It reports through the
// session's own signals, which it emits from that thread. Internal to the listening library.
#pragma once

#include "audio_input.h"
#include "beacon_pipeline.h"
#include "listen_session.h"
#include "pass_recording.h"

#include <QObject>

#include <memory>
#include <vector>

namespace quorvel {

class ListenWorker : public QObject {
public:
    ListenWorker(ListenSession& session, WallClock clock);

    void begin(const std::shared_ptr<AudioStream>& stream, const QString& recordingFolder);
    void end() { finish({}); }
    void setTone(double hz);
    void setAutomaticTone();

private:
    void readSamples();
    /// Hands the samples just read, the first of them captured at `firstSample`, to the
    /// recording of the pass.
    void record(std::chrono::system_clock::time_point firstSample);
    void endRecording();
    void finish(const QString& reason);

    ListenSession& session_;
    const WallClock clock_;
    std::shared_ptr<AudioStream> stream_;
    std::unique_ptr<cw::BeaconPipeline> pipeline_;
    std::unique_ptr<PassRecording> recording_;
    std::vector<float> samples_;
    AudioClock audio_;
};

} // namespace quorvel
