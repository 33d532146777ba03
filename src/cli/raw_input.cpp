#include "raw_input.h"

#include "input_content.h"
#include "raw_pcm.h"

namespace quorvel {

RawAudioRead DecodeRawAudio(std::istream& input, const RawAudioOptions& options) {
    RawAudioRead read;
    cw::ArrivalClock arrival(options.sampleRate, options.wallClock);
    std::string error;
    const std::unique_ptr<cw::RecoveredTextStream> stream = cw::RecoveredTextStream::Create(
        options.sampleRate,
        options.live && !options.start ? arrival.clock() : cw::RecordingClock(options.start),
        options.onLine, error, options.onDoubt);
    if (!stream) {
        read.failure = error;
        return read;
    }
    // The first bytes tell a recording, which has a header and a format of its own.
    std::string start(cw::ContentProbeBytes, '\0');
    start.resize(ReadArrived(input, start.data(), start.size()));
    while (start.size() < cw::ContentProbeBytes) {
        std::string more(cw::ContentProbeBytes - start.size(), '\0');
        more.resize(ReadArrived(input, more.data(), more.size()));
        if (more.empty()) {
            break;
        }
        start += more;
    }
    if (cw::IsRecordingContent(start)) {
        read.failure = "a recording, not raw audio: leave out --raw to decode it";
        read.refused = true;
        return read;
    }
    cw::RawPcmSamples samples;
    const BlockSink take = [&](std::string_view block) {
        const std::span<const float> converted = samples.convert(block);
        arrival.received(converted.size());
        stream->push(converted);
        return true;
    };
    take(start);
    if (!input.bad() && !input.eof()) {
        read.failure = ReadStreamBlocks(input, take, options.stop);
    } else if (input.bad()) {
        read.failure = "read error";
    }
    stream->finish();
    read.heardCharacters = stream->heardCharacters();
    return read;
}

} // namespace quorvel
