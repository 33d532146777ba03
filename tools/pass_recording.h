/// @brief A recording put together from transmissions: the beacon, other stations beside it,
/// each from the project's own keyer or from Debian's ebook2cw, each with its own tone path and
/// fading, all at their levels, then white noise over everything.
#pragma once

#include "morse_generator.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief Where a transmission's audio comes from.
enum class AudioSource : std::uint8_t {
    OwnKeyer, ///< morse_generator: every option applies
    Ebook2cw, ///< Debian's ebook2cw: its own keying (phase 0 at every mark, exact timing); the
              ///< tone path and fading are applied to its audio afterwards
};

/// @brief One transmission in a recording.
struct Transmission {
    std::string text;
    AudioSource source = AudioSource::OwnKeyer;
    /// The keying and what the pass does to it (speed, tone, phase, jitter, drift, Doppler,
    /// fading). leadIn is where it starts in the recording, and the tone path's clock is the
    /// recording's. Its sampleRate, amplitude, noise and tail are the recording's business.
    GeneratorOptions options;
    double levelDb = 0; ///< key-down power over the recording's reference level
    /// The tone ebook2cw keys at, moved to options.toneHz; 0 for options.toneHz itself.
    double sourceToneHz = 0;
};

struct PassRecording {
    double sampleRate = 22050;
    std::vector<Transmission> transmissions;
    /// White noise at this SNR in 2500 Hz, against the reference key-down power; none when
    /// empty.
    std::optional<double> snrDb;
    std::uint64_t noiseSeed = 1;
    /// Seconds; 0 for the end of the last transmission and a second more.
    double length = 0;
};

/// @brief The key-down amplitude of a transmission at 0 dB: a transmission 6 dB stronger
/// beside it and the noise of a weak signal stay inside full scale.
inline constexpr double ReferenceAmplitude = 0.25;

/// @brief How long the keyer takes to send the text at this speed, seconds, without jitter or
/// lead-in.
double SendingSeconds(std::string_view text, double wpm);

/// @brief The samples of the recording; nothing, with the reason in `error`, when ebook2cw was
/// needed and could not run. `scratch` holds ebook2cw's files.
std::optional<std::vector<float>> Render(const PassRecording& recording,
                                         const std::filesystem::path& scratch, std::string& error);

} // namespace quorvel::cw
