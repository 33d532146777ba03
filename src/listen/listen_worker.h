// The half of a listening session that lives in the session's thread. Internal to the
// listening library.
#pragma once

#include "audio_input.h"
#include "beacon_pipeline.h"

#include <QObject>

#include <memory>
#include <vector>

namespace quorvel {

class ListenWorker : public QObject {
    Q_OBJECT

public:
    void begin(const std::shared_ptr<AudioStream>& stream);
    void end() { finish({}); }
    void setTone(double hz);
    void setAutomaticTone();

signals:
    void started(const QString& name, double sampleRate);
    void updated(const quorvel::cw::PipelineUpdate& update);
    void stopped(const QString& reason);

private:
    void readSamples();
    void finish(const QString& reason);

    std::shared_ptr<AudioStream> stream_;
    std::unique_ptr<cw::BeaconPipeline> pipeline_;
    std::vector<float> samples_;
};

} // namespace quorvel
