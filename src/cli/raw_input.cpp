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
    // The first bytes tell a recording, which has a header and a format of its own. They are
    // read as the rest is, so that a stop ends the input also while a pipe is quiet before them.
    cw::RawPcmSamples samples;
    const auto push = [&](std::string_view block) {
        const std::span<const float> converted = samples.convert(block);
        arrival.received(converted.size());
        stream->push(converted);
    };
    std::string start;
    bool probed = false;
    const auto probe = [&] {
        probed = true;
        if (cw::IsRecordingContent(start)) {
            read.failure = "a recording, not raw audio: leave out --raw to decode it";
            read.refused = true;
            return false;
        }
        push(start);
        return true;
    };
    const BlockSink take = [&](std::string_view block) {
        if (probed) {
            push(block);
            return true;
        }
        const std::size_t wanted = std::min(block.size(), cw::ContentProbeBytes - start.size());
        start += block.substr(0, wanted);
        if (start.size() < cw::ContentProbeBytes) {
            return true;
        }
        if (!probe()) {
            return false;
        }
        push(block.substr(wanted));
        return true;
    };
    const std::optional<std::string> failure = ReadStreamBlocks(input, take, options.stop);
    if (read.refused) {
        return read;
    }
    read.failure = failure;
    if (!probed) {
        // The input ended (or was stopped) before a whole start came.
        if (!probe()) {
            return read;
        }
    }
    stream->finish();
    read.heardCharacters = stream->heardCharacters();
    return read;
}

} // namespace quorvel
