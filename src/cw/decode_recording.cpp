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

} // namespace

RecoveredText DecodeRecording(const std::filesystem::path& path, const DecodeProgress& progress) {
    const std::string name = PathText(path);
    RecoveredText result;
    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    if (!reader) {
        return Failure(std::move(result), name, error);
    }
    if (reader->frames() == 0) {
        return Failure(std::move(result), name, "empty recording (no samples)");
    }
    const std::unique_ptr<BeaconPipeline> pipeline =
        BeaconPipeline::Create(reader->sampleRate(), error);
    if (!pipeline) {
        return Failure(std::move(result), name, error);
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
        const double fraction =
            total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(*total)) : 0;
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

} // namespace quorvel::cw
