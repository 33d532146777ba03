#include "decode_recording.h"

#include "beacon_reader.h"
#include "morse_decoder.h"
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

/// The decoder and the beacon reader together, collecting lines as they complete.
class Pipeline {
public:
    explicit Pipeline(std::unique_ptr<MorseDecoder> decoder) : decoder_(std::move(decoder)) {}

    void push(std::span<const float> samples) {
        decoder_->push(samples);
        drain();
    }

    void finish() {
        decoder_->finish();
        drain();
        reader_.finish();
        collect();
    }

    bool heardCharacters() const { return characters_ > 0; }
    std::vector<std::string>& lines() { return lines_; }

private:
    void drain() {
        const std::vector<MorseEvent> events = decoder_->takeEvents();
        characters_ += static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const MorseEvent& event) {
                return event.kind == MorseEvent::Kind::Character;
            }));
        reader_.push(events);
        collect();
    }

    void collect() {
        for (BeaconLine& line : reader_.takeLines()) {
            lines_.push_back(std::move(line.text));
        }
    }

    std::unique_ptr<MorseDecoder> decoder_;
    BeaconReader reader_;
    std::size_t characters_ = 0;
    std::vector<std::string> lines_;
};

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
    std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(reader->sampleRate(), error);
    if (!decoder) {
        return Failure(std::move(result), name, error);
    }
    Pipeline pipeline(std::move(decoder));
    const std::optional<std::int64_t> total = reader->frames();
    std::vector<float> block(BlockFrames);
    std::int64_t done = 0;
    for (;;) {
        const std::size_t got = reader->read(block);
        if (got == 0) {
            break;
        }
        pipeline.push(std::span(block).first(got));
        done += static_cast<std::int64_t>(got);
        const double fraction =
            total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(*total)) : 0;
        if (progress && !progress(fraction)) {
            result.outcome = RecoveredText::Outcome::Cancelled;
            return result;
        }
    }
    pipeline.finish();
    result.lines = std::move(pipeline.lines());
    if (!reader->error().empty()) {
        return Failure(std::move(result), name, reader->error());
    }
    if (done == 0) {
        return Failure(std::move(result), name, "empty recording (no samples)");
    }
    if (!pipeline.heardCharacters()) {
        return Failure(std::move(result), name, std::string(NoSignal));
    }
    return result;
}

} // namespace quorvel::cw
