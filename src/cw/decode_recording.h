/// @brief The whole pipeline in one call: recording -> Morse decoder -> beacon lines.
#pragma once

#include "recording.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cw {

/// @brief Called now and then with the fraction of the recording done (0 to 1), or nothing
/// while its length is unknown; returning false cancels the decoding soon after.
using DecodeProgress = std::function<bool(std::optional<double> fraction)>;

/// @brief What decoding a recording gave.
struct RecoveredText {
    enum class Outcome : unsigned char { Decoded, Failed, Cancelled };
    Outcome outcome = Outcome::Decoded;
    /// The beacon text, one line per element. On failure it holds what was recovered before
    /// the failure (a truncated recording keeps its lines); once cancelled, nothing.
    std::vector<std::string> lines;
    /// Why it failed, for example "no Morse signal found" or "unsupported or damaged
    /// recording (...)"; empty unless Failed.
    std::string reason;
    /// The reason with the file's name in front ("pass.ogg: no Morse signal found").
    std::string message;
};

/// @brief Decodes a recording. Memory stays bounded whatever its length (only the lines
/// grow); `progress` is called about every 0.1 s of work.
RecoveredText DecodeRecording(const std::filesystem::path& path,
                              const DecodeProgress& progress = {});

/// @brief Decodes a recording arriving on a stream read once (see RecordingReader::OpenStream);
/// `name` stands for it in the message.
RecoveredText DecodeRecordingStream(std::string_view name, std::string_view start, PullBytes pull,
                                    const DecodeProgress& progress = {});

} // namespace quorvel::cw
