// Inputs that are not what they seem, or were cut short, made afresh in a folder: the table both
// front ends are tested with. Each says what a front end must make of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct HostileInput {
    std::string name;           ///< what the row tries
    std::filesystem::path path; ///< the file, made in the folder
    /// The start of the reason given after the input's name ("standard input: truncated ..."),
    /// or empty when the input decodes without complaint.
    std::string reason;
    /// The beacon lines that must come out. When `cutShort`, these are the lines before the cut,
    /// which must come first; the line after the cut (`lostLine`) must not.
    std::vector<std::string> lines = {};
    bool cutShort = false;
    std::string lostLine = {};
};

/// The beacon sent in the recordings: these lines, then a long pause, then `LastBeaconLine`. A
/// recording cut short is cut in the pause.
inline constexpr const char* FirstBeaconLines = "JJ2YPM\nS1 80 40 64 20\n";
inline constexpr const char* LastBeaconLine = "S2 BC 1E 85 AA";

/// Every row, its file made in `folder`.
std::vector<HostileInput> MakeHostileInputs(const std::filesystem::path& folder);

/// Writes interleaved float samples with libsndfile in `format` (SF_FORMAT_...); empty or why not.
std::string WriteSound(const std::filesystem::path& path, std::span<const float> samples,
                       int sampleRate, int channels, int format);

/// The beacon of FirstBeaconLines, the pause and LastBeaconLine as clean mono samples.
std::vector<float> BeaconWithPause(int sampleRate);

/// Frames libsndfile reads from these bytes of a recording.
std::int64_t ReadableFrames(std::string_view bytes);

/// The text's lines, without line ends.
std::vector<std::string> TextLines(const std::string& text);

} // namespace quorvel::test
