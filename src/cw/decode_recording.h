/// @brief Audio to beacon text: the recovered text of a recording in one call, and the stage
/// that lays the pipeline's lines out as that text, with their time lines, as they complete,
/// for a recording or a live stream alike.
#pragma once

#include "beacon_pipeline.h"
#include "log_lines.h"
#include "recording.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cw {

/// @brief Called now and then with the fraction of the recording done (0 to 1), or nothing
/// while its length is unknown; returning false cancels the decoding soon after.
using DecodeProgress = std::function<bool(std::optional<double> fraction)>;

/// @brief Takes each line of the recovered text (a time line or a beacon line) as soon as it
/// is complete.
using RecoveredLineSink = std::function<void(const std::string& line)>;

/// @brief Takes what the beacon reader knew of a doubtful line, just before the line itself.
using DoubtSink = std::function<void(const LineDoubt& doubt)>;

/// @brief When the audio at this many seconds from the first sample was received.
using AudioClock = std::function<ReceptionTime(double seconds)>;

/// @brief The clock of a recording: its start plus the offset, or the offset alone when the
/// start is unknown; whole seconds, rounded down.
AudioClock RecordingClock(std::optional<std::chrono::sys_seconds> start);

/// @brief Runs audio through the beacon pipeline and hands on the recovered text line by line
/// as the lines complete: each beacon line, with the time line due before it (see
/// TimeLinePlacer), timed at the end of its last mark.
class RecoveredTextStream {
public:
    /// @brief A stream for this rate, or nothing with the reason in `error`. `doubts`, when
    /// given, learns which characters of each doubtful line were in doubt.
    static std::unique_ptr<RecoveredTextStream> Create(double sampleRate, AudioClock clock,
                                                       RecoveredLineSink sink, std::string& error,
                                                       DoubtSink doubts = {});

    void push(std::span<const float> samples);
    /// @brief The audio has ended: the lines the reader still holds come out, doubtful ones as
    /// such.
    void finish();

    /// @brief Whether any character was decoded so far.
    bool heardCharacters() const { return pipeline_->heardCharacters(); }
    /// @brief Beacon lines handed on so far (time lines not counted).
    int beaconLines() const { return beaconLines_; }

private:
    RecoveredTextStream(std::unique_ptr<BeaconPipeline> pipeline, AudioClock clock,
                        RecoveredLineSink sink, DoubtSink doubts);
    void handOn();

    std::unique_ptr<BeaconPipeline> pipeline_;
    AudioClock clock_;
    RecoveredLineSink sink_;
    DoubtSink doubts_;
    TimeLinePlacer timeLines_;
    int beaconLines_ = 0;
};

/// @brief How to decode a recording.
struct RecordingDecodeOptions {
    /// When the recording started, over what the file says; without it, the file's own start
    /// (RecordingReader::startTime), then `startIfUnknown`, and offsets into the recording when
    /// there is none.
    std::optional<std::chrono::sys_seconds> start;
    std::optional<std::chrono::sys_seconds> startIfUnknown;
    DecodeProgress progress;
    /// Asked between blocks: true ends the recording there, as if it had ended (the lines the
    /// reader still holds come out), where a progress returning false discards the rest.
    std::function<bool()> stopRequested;
    /// Each line of the recovered text as soon as it is decoded.
    RecoveredLineSink onLine;
    /// What the reader knew of each doubtful line, just before the line goes to onLine.
    DoubtSink onDoubt;
};

/// @brief What decoding a recording gave.
struct RecoveredText {
    enum class Outcome : unsigned char { Decoded, Failed, Cancelled };
    Outcome outcome = Outcome::Decoded;
    /// The recovered text, one line per element: the beacon lines, each with the time line
    /// due before it. On failure it holds what was recovered before the failure (a truncated
    /// recording keeps its lines); cancelled, nothing.
    std::vector<std::string> lines;
    /// How many of the lines are beacon lines.
    int beaconLines = 0;
    /// What the reader knew of each doubtful line among them, in order.
    std::vector<LineDoubt> doubts;
    /// Why it failed, for example "no Morse signal found" or "unsupported or damaged
    /// recording (...)"; empty unless Failed.
    std::string reason;
    /// The reason with the file's name in front ("pass.ogg: no Morse signal found").
    std::string message;
};

/// @brief Decodes a recording. Memory stays bounded whatever its length (only the lines
/// grow); `options.progress` is called about every 0.1 s of work.
RecoveredText DecodeRecording(const std::filesystem::path& path,
                              const RecordingDecodeOptions& options = {});

/// @brief Decodes a recording arriving on a stream read once (see RecordingReader::OpenStream);
/// `name` stands for it in the message.
RecoveredText DecodeRecordingStream(std::string_view name, std::string_view start, PullBytes pull,
                                    const RecordingDecodeOptions& options = {});

} // namespace quorvel::cw
