/// @brief The project's own Morse keyer: text to a keyed tone with the faults of a real pass
/// (speed, Farnsworth spacing, hand-keyed jitter, the phase at each mark, drift, the residual
/// Doppler of a pass, fading, white noise), seeded so that the same options always give the
/// same samples; and the same tone path and fading applied to audio made elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cw {

/// @brief Where each mark's tone starts.
enum class MarkPhase : std::uint8_t {
    Continuous, ///< the phase runs on from mark to mark: a keyed amplifier, a running oscillator
    Random,     ///< a new random phase at every mark: a transmitter that keys its oscillator
    Zero,       ///< phase 0 at every mark, as ebook2cw makes it
};

/// @brief The residual Doppler of a pass, as the receiver's audio hears it: an S-curve from
/// +swing to -swing, steepest at closest approach, f(t) = -swing u / sqrt(1 + u^2) with
/// u = (t - closest) * peakRate / swing (the shape of a straight pass's Doppler). When a
/// Doppler-correction program retunes the radio now and then, the tone holds between its steps
/// and jumps at each one by what the curve moved meanwhile.
struct DopplerCurve {
    double swingHz = 0; ///< 0 for none
    double peakRateHzPerSecond = 60;
    double closestApproach = 0; ///< seconds from the start of the audio
    double retunePeriod = 0;    ///< seconds between retuning steps; 0 for a smooth curve
    double firstRetune = 0;     ///< seconds: when the first step comes

    /// @brief The tone's offset at `t` seconds, Hz.
    double offsetHz(double t) const;
};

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
    MarkPhase phase = MarkPhase::Continuous;
    DopplerCurve doppler{}; ///< on top of toneHz and the drift
    double fadePhase = 0;   ///< radians into the fading cycle at the start; 0 starts at full level
};

/// @brief The tone the options give at `t` seconds from the start: toneHz, the drift and the
/// Doppler curve.
double ToneAt(const GeneratorOptions& options, double t);

/// @brief The amplitude factor of the fading at `t` seconds (1 at the top of a fade).
double FadeGainAt(const GeneratorOptions& options, double t);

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

/// @brief Gives audio made elsewhere, keyed at `sourceToneHz`, the tone path and fading of
/// `path` (its tone, drift, Doppler curve and fading; the rest is not used), as if it had been
/// keyed at path.toneHz: the signal is shifted in frequency (by its analytic signal, so a
/// keyed tone's phase and edges are kept) and faded. `start` is the time of its first sample
/// on the path's clock.
void ApplyPath(std::span<float> samples, double sampleRate, double sourceToneHz,
               const GeneratorOptions& path, double start = 0);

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
