#include "raw_input.h"

#include "raw_pcm.h"
#include "recording.h"

#include <utility>

namespace quorvel {
namespace {

/// Bytes the first block holds before it is looked at: enough for libsndfile to know a
/// recording's header (a WAV's takes 44, an Ogg Vorbis one's a few KiB), few enough to be a
/// quarter of a second at the lowest rate.
constexpr std::size_t HeaderBytes = 4096;

} // namespace

RawAudioRead DecodeRawAudio(std::istream& input, const RawAudioOptions& options) {
    RawAudioRead read;
    cw::ArrivalClock arrival(options.sampleRate, options.wallClock);
    std::string error;
    const std::unique_ptr<cw::RecoveredTextStream> stream = cw::RecoveredTextStream::Create(
        options.sampleRate,
        options.live && !options.start ? arrival.clock() : cw::RecordingClock(options.start),
        options.onLine, error);
    if (!stream) {
        read.failure = error;
        return read;
    }
    cw::RawPcmSamples samples;
    bool first = true;
    bool recording = false;
    const BlockSink take = [&](std::string_view block) {
        if (std::exchange(first, false)) {
            recording = cw::IsRecordingStart(block);
        }
        if (recording) {
            return;
        }
        const std::span<const float> converted = samples.convert(block);
        arrival.received(converted.size());
        stream->push(converted);
    };
    read.failure = ReadStreamBlocks(
        input, take, [&] { return recording || (options.stop && options.stop()); },
        [](std::string_view bytes) { return bytes.size() >= HeaderBytes; });
    if (recording) {
        read.failure = "a recording, not raw audio: leave out --raw to decode it";
        read.refused = true;
        return read;
    }
    stream->finish();
    read.heardCharacters = stream->heardCharacters();
    return read;
}

} // namespace quorvel
