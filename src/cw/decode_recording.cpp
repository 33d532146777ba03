#include "decode_recording.h"

#include "beacon_pipeline.h"
#include "recording.h"

#include <algorithm>

namespace quorvel::cw {

namespace {

constexpr std::string_view NoSignal = "no Morse signal found";

/// Samples decoded between progress reports: at about 40 ns a sample, well under 0.1 s of
/// work even at 192 kHz.
constexpr std::size_t BlockFrames = 1 << 16;

RecoveredText Failure(RecoveredText result, const std::string& name, std::string reason) {
    result.outcome = RecoveredText::Outcome::Failed;
    result.reason = std::move(reason);
    result.message = name + ": " + result.reason;
    return result;
}

RecoveredText Decode(const std::string& name, RecordingReader* reader, const std::string& error,
                     const DecodeProgress& progress) {
    RecoveredText result;
    if (reader == nullptr) {
        return Failure(std::move(result), name, error);
    }
    if (reader->frames() == 0) {
        return Failure(std::move(result), name, "empty recording (no samples)");
    }
    std::string reason;
    const std::unique_ptr<BeaconPipeline> pipeline =
        BeaconPipeline::Create(reader->sampleRate(), reason);
    if (!pipeline) {
        return Failure(std::move(result), name, reason);
    }
    const auto collect = [&result, &pipeline] {
        for (BeaconLine& line : pipeline->take().lines) {
            result.lines.push_back(std::move(line.text));
        }
    };
    const std::optional<std::int64_t> total = reader->frames();
    std::vector<float> block(BlockFrames);
    std::int64_t done = 0;
    for (;;) {
        const std::size_t got = reader->read(block);
        if (got == 0) {
            break;
        }
        pipeline->push(std::span(block).first(got));
        collect();
        done += static_cast<std::int64_t>(got);
        const std::optional<double> fraction =
            total ? std::optional(
                        std::min(1.0, static_cast<double>(done) / static_cast<double>(*total)))
                  : std::nullopt;
        if (progress && !progress(fraction)) {
            // A cancelled decoding gives nothing: half a pass is not what was asked for.
            result.lines.clear();
            result.outcome = RecoveredText::Outcome::Cancelled;
            return result;
        }
    }
    pipeline->finish();
    collect();
    if (!reader->error().empty()) {
        return Failure(std::move(result), name, reader->error());
    }
    if (done == 0) {
        return Failure(std::move(result), name, "empty recording (no samples)");
    }
    if (!pipeline->heardCharacters()) {
        return Failure(std::move(result), name, std::string(NoSignal));
    }
    return result;
}

} // namespace

RecoveredText DecodeRecording(const std::filesystem::path& path, const DecodeProgress& progress) {
    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    return Decode(PathText(path), reader.get(), error, progress);
}

RecoveredText DecodeRecordingStream(std::string_view name, std::string_view start, PullBytes pull,
                                    const DecodeProgress& progress) {
    std::string error;
    const std::unique_ptr<RecordingReader> reader =
        RecordingReader::OpenStream(start, std::move(pull), error);
    return Decode(std::string(name), reader.get(), error, progress);
}

} // namespace quorvel::cw
