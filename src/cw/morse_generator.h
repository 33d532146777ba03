/// @brief The project's own Morse audio generator: text to a keyed tone with the faults of a
/// real pass (speed, Farnsworth spacing, hand-keyed jitter, drift, fading, white noise),
/// seeded so that the same options always give the same samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cw {

struct GeneratorOptions {
    double sampleRate = 8000;
    double wpm = 20;          ///< element speed (PARIS)
    double farnsworthWpm = 0; ///< overall speed with stretched gaps between characters and
                              ///< words; 0 or >= wpm for none
    double toneHz = 700;
    double driftHzPerSecond = 0; ///< the tone moves linearly from toneHz
    double jitter = 0;           ///< hand keying: each element and gap stretched by up to +-jitter
                                 ///< (0.2 for +-20 %), uniformly
    double fadeDepthDb = 0;      ///< fading (QSB): the amplitude swings this many dB below full
    double fadePeriod = 8;       ///< seconds of one fading cycle
    bool noise = false;
    double snrDb = 0;        ///< key-down power over the noise in a 2500 Hz bandwidth
    double amplitude = 0.5;  ///< of the key-down tone, full scale 1
    double leadIn = 1;       ///< seconds before the first element (noise only)
    double tail = 1;         ///< seconds after the last one
    double riseTime = 0.005; ///< raised-cosine edges, seconds
    std::uint64_t seed = 1;
};

/// @brief One key-down (mark) or key-up (space) stretch, in dot lengths.
struct KeyingElement {
    bool keyDown;
    double units;
};

/// @brief The keying of a text: marks and spaces in dot lengths, before jitter. Letters,
/// digits and the usual punctuation are sent; a space or a line break is a word gap; other
/// characters are skipped.
std::vector<KeyingElement> KeyingOf(std::string_view text, const GeneratorOptions& options);

/// @brief The samples for a keying sequence.
std::vector<float> Synthesize(std::span<const KeyingElement> keying,
                              const GeneratorOptions& options);

/// @brief Both at once: the samples of a text.
std::vector<float> GenerateMorse(std::string_view text, const GeneratorOptions& options);

/// @brief Adds white noise at `snrDb` for a key-down amplitude `amplitude` (noise measured in
/// 2500 Hz), seeded.
void AddNoise(std::span<float> samples, double sampleRate, double amplitude, double snrDb,
              std::uint64_t seed);

/// @brief The key-down amplitude of a clean recording made elsewhere: that of its loudest
/// 20 ms, so that AddNoise can be given it.
double KeyDownAmplitude(std::span<const float> samples, double sampleRate);

/// @brief Writes mono samples as a recording whose format follows the file's extension, as
/// RecordingWriter writes it. Returns an empty text or the reason it failed.
std::string WriteRecording(const std::filesystem::path& path, std::span<const float> samples,
                           double sampleRate);

} // namespace quorvel::cw
