/*
 * Turns a recording, from a file or a stream read once, into beacon text. RecoveredTextStream
 * feeds audio to a BeaconPipeline and, after each push and after finish, hands on the lines it has
 * completed: the time line TimeLinePlacer says is due, then the line's doubt if any, then the
 * line. Decode opens nothing itself. It gets a reader, builds a stream whose sinks collect lines
 * and doubts into a RecoveredText and forward them to the caller's callbacks, and reads block by
 * block with progress and stop checks. Once the reads end, it flushes the stream and decides
 * between success and failure.
 */
#include "decode_recording.h"

#include "recording.h"

#include <algorithm>
#include <cmath>

namespace quorvel::cw {

namespace {

// Reported when the whole recording was read without one character being decoded.
constexpr std::string_view NoSignal = "no Morse signal found";

/// Samples decoded between progress reports: at about 40 ns a sample, well under 0.1 s of
/// work even at 192 kHz.
constexpr std::size_t BlockFrames = 1 << 16;

/// On a stream, audio decoded at a time: a read waits until all of it has arrived, so a
/// recording fed at real speed is decoded in steps of 20 ms, as a sound server hands audio on.
constexpr double StreamBlockSeconds = 0.02;

// The lines and doubts already collected stay in the result; only the outcome, reason and message
// are set.
RecoveredText Failure(RecoveredText result, const std::string& name, std::string reason) {
    result.outcome = RecoveredText::Outcome::Failed;
    result.reason = std::move(reason);
    result.message = name + ": " + result.reason;
    return result;
}

} // namespace

// Offsets are floored to whole seconds, so 12.9 s gives 12 s and -0.5 s gives -1 s.
AudioClock RecordingClock(std::optional<std::chrono::sys_seconds> start) {
    return [start](double seconds) {
        const std::chrono::seconds offset{static_cast<std::int64_t>(std::floor(seconds))};
        return start ? ReceptionTime::Utc(*start + offset) : ReceptionTime::Offset(offset);
    };
}

// The constructor is private, so a stream exists only with a working pipeline; on failure the
// pipeline's reason is left in `error`.
std::unique_ptr<RecoveredTextStream> RecoveredTextStream::Create(double sampleRate,
                                                                 AudioClock clock,
                                                                 RecoveredLineSink sink,
                                                                 std::string& error,
                                                                 DoubtSink doubts) {
    std::unique_ptr<BeaconPipeline> pipeline = BeaconPipeline::Create(sampleRate, error);
    if (!pipeline) {
        return nullptr;
    }
    return std::unique_ptr<RecoveredTextStream>(
        new RecoveredTextStream(std::move(pipeline), std::move(clock), std::move(sink),
                                std::move(doubts)));
}

RecoveredTextStream::RecoveredTextStream(std::unique_ptr<BeaconPipeline> pipeline, AudioClock clock,
                                         RecoveredLineSink sink, DoubtSink doubts)
    : pipeline_(std::move(pipeline)), clock_(std::move(clock)), sink_(std::move(sink)),
      doubts_(std::move(doubts)) {}

void RecoveredTextStream::push(std::span<const float> samples) {
    pipeline_->push(samples);
    handOn();
}

void RecoveredTextStream::finish() {
    pipeline_->finish();
    handOn();
}

// Each line is timed by the clock at its end in seconds. Its time line, when due, goes to the sink
// first, and its doubt goes out before the line itself. Only beacon lines are counted.
void RecoveredTextStream::handOn() {
    for (const BeaconLine& line : pipeline_->take().lines) {
        if (const auto timeLine = timeLines_.lineBefore(line.text, clock_(line.end))) {
            sink_(*timeLine);
        }
        ++beaconLines_;
        if (doubts_ && line.doubtful()) {
            doubts_(line.doubt());
        }
        sink_(line.text);
    }
}

namespace {

/// Decodes the open recording, `blockFrames` at a time, or says why `reader` could not be
/// opened. Asked to stop, the recording ends there: what was decoded is all there is, and a
/// recording not yet open gives nothing, without a failure.
RecoveredText Decode(const std::string& name, RecordingReader* reader, const std::string& error,
                     const RecordingDecodeOptions& options, std::size_t blockFrames) {
    RecoveredText result;
    // An unset stopRequested counts as never asking to stop.
    const auto stopped = [&options] { return options.stopRequested && options.stopRequested(); };
    if (reader == nullptr) {
        // A reader that failed to open gives an empty Decoded result when a stop was asked for,
        // otherwise a failure carrying the open error.
        return stopped() ? result : Failure(std::move(result), name, error);
    }
    // frames() is optional, so this rejects only a length known to be zero; an unknown length goes
    // on to be read.
    if (reader->frames() == 0) {
        return Failure(std::move(result), name, "empty recording (no samples)");
    }
    std::string reason;
    // The start is taken from options.start first, then the file's own start time, then
    // startIfUnknown; with none, lines carry offsets.
    const std::unique_ptr<RecoveredTextStream> stream = RecoveredTextStream::Create(
        reader->sampleRate(),
        RecordingClock(options.start         ? options.start
                       : reader->startTime() ? reader->startTime()
                                             : options.startIfUnknown),
        [&result, &options](const std::string& line) {
            // Lines are stored and forwarded in the same call, so result.lines and onLine see one
            // sequence in one order.
            result.lines.push_back(line);
            if (options.onLine) {
                options.onLine(line);
            }
        },
        reason,
        [&result, &options](const LineDoubt& doubt) {
            result.doubts.push_back(doubt);
            if (options.onDoubt) {
                options.onDoubt(doubt);
            }
        });
    if (!stream) {
        return Failure(std::move(result), name, reason);
    }
    const std::optional<std::int64_t> total = reader->frames();
    // One buffer serves every read. blockFrames is zero only when there is no reader, which has
    // already returned.
    std::vector<float> block(blockFrames);
    std::int64_t done = 0;
    for (;;) {
        // A read of zero frames ends the loop whether the input ended or failed; the reader's
        // error is checked after the flush.
        const std::size_t got = reader->read(block);
        if (got == 0) {
            break;
        }
        stream->push(std::span(block).first(got));
        done += static_cast<std::int64_t>(got);
        // With 131072 of 200000 frames done the fraction is 0.655; min keeps it at 1 if more
        // frames arrive than the length said. An unknown length reports nothing.
        const std::optional<double> fraction =
            total ? std::optional(
                        std::min(1.0, static_cast<double>(done) / static_cast<double>(*total)))
                  : std::nullopt;
        // Cancelling drops everything, even lines already given to onLine, and returns a fresh
        // Cancelled result.
        if (options.progress && !options.progress(fraction)) {
            // A cancelled decoding gives nothing: half a pass is not what was asked for.
            RecoveredText cancelled;
            cancelled.outcome = RecoveredText::Outcome::Cancelled;
            return cancelled;
        }
        // Stopping breaks out after the block is pushed, so it still passes through finish below
        // and keeps the held lines.
        if (stopped()) {
            break;
        }
    }
    stream->finish();
    result.beaconLines = stream->beaconLines();
    // A stopped decoding is returned as Decoded, whatever the reader's error or the absence of a
    // signal.
    if (stopped()) {
        return result;
    }
    // A read error outranks the empty and no-signal checks and keeps the lines decoded before it.
    if (!reader->error().empty()) {
        return Failure(std::move(result), name, reader->error());
    }
    // Catches a recording of unknown length that turned out to hold no samples.
    if (done == 0) {
        return Failure(std::move(result), name, "empty recording (no samples)");
    }
    if (!stream->heardCharacters()) {
        return Failure(std::move(result), name, std::string(NoSignal));
    }
    return result;
}

} // namespace

RecoveredText DecodeRecording(const std::filesystem::path& path,
                              const RecordingDecodeOptions& options) {
    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    // Files are read in fixed blocks of 65536 frames.
    return Decode(PathText(path), reader.get(), error, options, BlockFrames);
}

RecoveredText DecodeRecordingStream(std::string_view name, std::string_view start, PullBytes pull,
                                    const RecordingDecodeOptions& options) {
    std::string error;
    const std::unique_ptr<RecordingReader> reader =
        RecordingReader::OpenStream(start, std::move(pull), error);
    // At 48000 Hz this gives 960 frames. The max keeps a block at one frame or more for rates
    // below 25 Hz, where the rounding would give 0.
    const std::size_t blockFrames =
        reader ? static_cast<std::size_t>(
                     std::max(1.0, std::round(reader->sampleRate() * StreamBlockSeconds)))
               : 0;
    return Decode(std::string(name), reader.get(), error, options, blockFrames);
}

} // namespace quorvel::cw
