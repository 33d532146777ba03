/*
 * Renders a PassRecording: Render takes each transmission's samples and starting sample from
 * TransmissionAudio, adds them into one mix, sets the mix to the recording's length and adds noise
 * over it. Own-keyer audio arrives at its level with the lead-in inside it. Ebook2cw audio is
 * scaled by its measured key-down amplitude, sent through the tone path when that changes
 * anything, and placed by its lead-in.
 */
#include "pass_recording.h"

#include "external_tools.h"
#include "morse_code.h"

#include <algorithm>
#include <cmath>

namespace quorvel::cw {

namespace {

/// Whether the path leaves a transmission's tone and level as they are.
bool KeepsAudio(const GeneratorOptions& path, double sourceToneHz) {
    // Exact comparisons: any tone shift, drift, Doppler swing or fade depth above 0 dB sends the
    // audio through ApplyPath.
    return path.toneHz == sourceToneHz && path.driftHzPerSecond == 0 && path.doppler.swingHz == 0 &&
           path.fadeDepthDb <= 0;
}

/// The transmission's samples from the start of the recording, or its audio with where it
/// starts.
std::optional<std::vector<float>> TransmissionAudio(const Transmission& transmission,
                                                    double sampleRate,
                                                    const std::filesystem::path& scratch,
                                                    std::size_t& offset) {
    // Level in dB to amplitude: at 6 dB, 0.25 x 10^0.3 is about 0.50.
    const double amplitude = ReferenceAmplitude * std::pow(10, transmission.levelDb / 20);
    GeneratorOptions options = transmission.options;
    if (transmission.source == AudioSource::OwnKeyer) {
        options.sampleRate = sampleRate;
        options.amplitude = amplitude;
        // Render adds the noise once over the whole mix, and the recording's length sets the end.
        options.noise = false;
        options.tail = 0;
        offset = 0; // the keyer's lead-in places it
        return GenerateMorse(transmission.text, options);
    }
    const double sourceTone =
        transmission.sourceToneHz > 0 ? transmission.sourceToneHz : options.toneHz;
    std::optional<std::vector<float>> audio =
        Ebook2cw(transmission.text, options.wpm, sourceTone,
                 static_cast<int>(std::lround(sampleRate)), scratch);
    if (!audio) {
        return std::nullopt;
    }
    // Scales ebook2cw's level to the wanted one; when no key-down amplitude is found, the gain is
    // 0 and the transmission is silent.
    const double found = KeyDownAmplitude(*audio, sampleRate);
    const auto gain = static_cast<float>(found > 0 ? amplitude / found : 0);
    for (float& x : *audio) {
        x *= gain;
    }
    if (!KeepsAudio(options, sourceTone)) {
        // Passing the lead-in as the start time keeps the tone path on the recording's clock.
        ApplyPath(*audio, sampleRate, sourceTone, options, options.leadIn);
    }
    // At 22050 Hz, a 2.5 s lead-in starts the audio at sample 55125.
    offset = static_cast<std::size_t>(std::lround(options.leadIn * sampleRate));
    return audio;
}

} // namespace

double SendingSeconds(std::string_view text, double wpm) {
    // Sums the keying elements' units at default options except this speed, then converts units to
    // seconds.
    GeneratorOptions options;
    options.wpm = wpm;
    double units = 0;
    for (const KeyingElement& element : KeyingOf(text, options)) {
        units += element.units;
    }
    return units * DotSeconds(wpm);
}

std::optional<std::vector<float>> Render(const PassRecording& recording,
                                         const std::filesystem::path& scratch, std::string& error) {
    const double rate = recording.sampleRate;
    std::vector<float> mix;
    for (const Transmission& transmission : recording.transmissions) {
        std::size_t offset = 0;
        const std::optional<std::vector<float>> audio =
            TransmissionAudio(transmission, rate, scratch, offset);
        if (!audio) {
            error = "ebook2cw could not make the audio (is it installed?)";
            return std::nullopt;
        }
        // Transmissions may overlap, and their samples add.
        mix.resize(std::max(mix.size(), offset + audio->size()), 0.0f);
        for (std::size_t i = 0; i < audio->size(); ++i) {
            mix[offset + i] += (*audio)[i];
        }
    }
    // A mix of 44100 samples at 22050 Hz gives 3 s; a set length shorter than the mix cuts it.
    const double length =
        recording.length > 0 ? recording.length : static_cast<double>(mix.size()) / rate + 1;
    mix.resize(static_cast<std::size_t>(std::ceil(length * rate)), 0.0f);
    // Noise comes after the padding, so it covers the silence as well.
    if (recording.snrDb) {
        AddNoise(mix, rate, ReferenceAmplitude, *recording.snrDb, recording.noiseSeed);
    }
    return mix;
}

} // namespace quorvel::cw
