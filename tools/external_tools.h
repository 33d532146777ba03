/// @brief Debian's own Morse tools as independent generators and peers for the tests and the
/// benchmark: ebook2cw makes clean audio from text, multimon-ng decodes audio. POSIX only;
/// elsewhere they report that they could not run.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief Runs `program` (looked up on PATH) with `arguments` in the folder `where` (the
/// current one when empty), no shell in between, and returns its standard output, or nothing
/// when it could not start or failed.
std::optional<std::string> RunProgram(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& where = {});

/// @brief Whether `program` is on PATH.
bool HaveProgram(const std::string& program);

/// @brief Clean audio of `text` made by ebook2cw (sine, OGG/Vorbis) at this speed, tone and
/// rate, read back as mono samples; nothing when ebook2cw is missing or fails. `folder` holds
/// its files.
std::optional<std::vector<float>> Ebook2cw(const std::string& text, double wpm, double toneHz,
                                           int sampleRate, const std::filesystem::path& folder);

/// @brief The audio band a receiver's filter lets through, Hz.
struct Passband {
    double lowHz = 300;
    double highHz = 2800; ///< the 2500 Hz an SNR is stated in
};

/// @brief What multimon-ng's MORSE_CW decoder makes of samples at 22050 Hz (its only rate),
/// sent at `wpm`; nothing when it is missing or fails. `folder` holds the raw file it reads.
///
/// It is fed what a receiver would give it, since it has no filter of its own in front of its
/// tone detector: the audio through the receiver's filter (a narrow one tuned to the signal, as
/// an operator sets it for CW) and held at -20 dBFS as an AGC would, so that no noise peak
/// clips. It is told the dot length, as its own speed tracking holds only near its default of
/// 24 WPM. A pattern it knows no character for (printed as <.-..-.> or <ERR_n>) counts as one
/// unknown character, '?'.
std::optional<std::string> Multimon(std::span<const float> samples, double wpm,
                                    const std::filesystem::path& folder, Passband filter = {});

inline constexpr int MultimonRate = 22050;

} // namespace quorvel::cw
