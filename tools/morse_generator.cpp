#include "morse_generator.h"

#include "morse_code.h"
#include "recording_writer.h"

#include <complex>
// After <complex>: liquid's complex type is then std::complex<float>.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace quorvel::cw {

namespace {

/// The bandwidth in which the SNR is measured.
constexpr double NoiseBandwidthHz = 2500;

/// Farnsworth timing (ARRL): characters keep the element speed, and the gaps between
/// characters and words stretch so that PARIS takes 60 / overall seconds.
double FarnsworthGapScale(const GeneratorOptions& options) {
    if (options.farnsworthWpm <= 0 || options.farnsworthWpm >= options.wpm) {
        return 1;
    }
    // PARIS: 31 dots of characters, 19 of gaps between characters and the word.
    const double totalDots = 50 * options.wpm / options.farnsworthWpm;
    return (totalDots - 31) / 19;
}

constexpr double TwoPi = 2 * std::numbers::pi;

/// The Hilbert filter's semi-length: taps for about 1/100 of a second, so that a tone at the
/// bottom of the band (300 Hz) leaves an image more than 70 dB down at any rate.
unsigned HilbertSemiLength(double sampleRate) {
    return static_cast<unsigned>(std::ceil(sampleRate / 400));
}

} // namespace

double DopplerCurve::offsetHz(double t) const {
    if (swingHz == 0) {
        return 0;
    }
    if (retunePeriod > 0) {
        // The tone as the last step left it.
        t = firstRetune + std::floor((t - firstRetune) / retunePeriod) * retunePeriod;
    }
    const double u = (t - closestApproach) * peakRateHzPerSecond / swingHz;
    return -swingHz * u / std::sqrt(1 + u * u);
}

double ToneAt(const GeneratorOptions& options, double t) {
    return options.toneHz + options.driftHzPerSecond * t + options.doppler.offsetHz(t);
}

double FadeGainAt(const GeneratorOptions& options, double t) {
    if (options.fadeDepthDb <= 0) {
        return 1;
    }
    // Amplitude in dB swings between 0 and -depth, sinusoidally.
    const double db = -options.fadeDepthDb *
                      (0.5 - 0.5 * std::cos(TwoPi * t / options.fadePeriod + options.fadePhase));
    return std::pow(10, db / 20);
}

std::vector<KeyingElement> KeyingOf(std::string_view text, const GeneratorOptions& options) {
    const double gapScale = FarnsworthGapScale(options);
    std::vector<KeyingElement> keying;
    bool wordGap = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            wordGap = !keying.empty();
            continue;
        }
        const std::string_view pattern = PatternOf(c);
        if (pattern.empty()) {
            continue;
        }
        if (!keying.empty()) {
            keying.push_back({false, (wordGap ? WordGapUnits : CharacterGapUnits) * gapScale});
        }
        wordGap = false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (i > 0) {
                keying.push_back({false, ElementGapUnits});
            }
            keying.push_back({true, pattern[i] == '-' ? DashUnits : DotUnits});
        }
    }
    return keying;
}

std::vector<float> Synthesize(std::span<const KeyingElement> keying,
                              const GeneratorOptions& options) {
    std::mt19937_64 random(options.seed);
    std::uniform_real_distribution<double> stretch(-options.jitter, options.jitter);
    const double rate = options.sampleRate;
    const double dot = DotSeconds(options.wpm);

    // Element edges in seconds, jitter applied.
    std::vector<std::pair<double, double>> marks;
    double time = options.leadIn;
    for (const KeyingElement& element : keying) {
        const double seconds = element.units * dot * (1 + stretch(random));
        if (element.keyDown) {
            marks.emplace_back(time, time + seconds);
        }
        time += seconds;
    }
    // Each mark's starting phase, where the phase does not run on; drawn apart from the
    // jitter, so that the timing does not depend on the phase.
    std::vector<double> markPhases(marks.size(), 0.0);
    if (options.phase == MarkPhase::Random) {
        std::mt19937_64 phases(options.seed ^ 0x9a5e);
        std::uniform_real_distribution<double> anyPhase(0, TwoPi);
        for (double& phase : markPhases) {
            phase = anyPhase(phases);
        }
    }
    const double total = time + options.tail;
    std::vector<float> samples(static_cast<std::size_t>(std::ceil(total * rate)));

    const double rise = std::max(options.riseTime, 1 / rate);
    double phase = 0;
    std::size_t next = 0;
    std::size_t started = 0; // marks whose phase was set
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        phase += TwoPi * ToneAt(options, t) / rate;
        if (phase > TwoPi) {
            phase -= TwoPi;
        }
        while (next < marks.size() && marks[next].second + rise < t) {
            ++next;
        }
        if (next == marks.size() || t < marks[next].first) {
            continue;
        }
        if (options.phase != MarkPhase::Continuous && started <= next) {
            phase = markPhases[next];
            started = next + 1;
        }
        // Raised-cosine edges: no clicks, and the key-down power is that of the full tone.
        const auto [on, off] = marks[next];
        double envelope = 1;
        if (t < on + rise) {
            envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * (t - on) / rise);
        } else if (t > off) {
            envelope = 0.5 + 0.5 * std::cos(std::numbers::pi * (t - off) / rise);
        }
        envelope *= FadeGainAt(options, t);
        samples[n] = static_cast<float>(options.amplitude * envelope * std::sin(phase));
    }
    if (options.noise) {
        AddNoise(samples, rate, options.amplitude, options.snrDb, options.seed ^ 0x5eed);
    }
    return samples;
}

std::vector<float> GenerateMorse(std::string_view text, const GeneratorOptions& options) {
    const std::vector<KeyingElement> keying = KeyingOf(text, options);
    return Synthesize(keying, options);
}

void ApplyPath(std::span<float> samples, double sampleRate, double sourceToneHz,
               const GeneratorOptions& path, double start) {
    // The analytic signal (the input and its Hilbert transform) turned by the phase of the
    // frequency offset: only the positive frequencies move, so the real part is the same
    // keyed tone at the new frequency.
    const unsigned semiLength = HilbertSemiLength(sampleRate);
    const std::size_t delay = 2 * semiLength;
    firhilbf hilbert = firhilbf_create(semiLength, 60);
    double phase = 0;
    for (std::size_t n = 0; n < samples.size() + delay; ++n) {
        std::complex<float> analytic;
        firhilbf_r2c_execute(hilbert, n < samples.size() ? samples[n] : 0.0f, &analytic);
        if (n < delay) {
            continue;
        }
        const std::size_t at = n - delay; // the filter's delay: written behind what it reads
        const double t = start + static_cast<double>(at) / sampleRate;
        phase += TwoPi * (ToneAt(path, t) - sourceToneHz) / sampleRate;
        phase = std::remainder(phase, TwoPi);
        const double shifted =
            analytic.real() * std::cos(phase) - analytic.imag() * std::sin(phase);
        samples[at] = static_cast<float>(shifted * FadeGainAt(path, t));
    }
    firhilbf_destroy(hilbert);
}

void AddNoise(std::span<float> samples, double sampleRate, double amplitude, double snrDb,
              std::uint64_t seed) {
    // Key-down power A^2 / 2 over the noise power in 2500 Hz, the noise spread evenly over
    // 0 to half the sample rate.
    const double signalPower = amplitude * amplitude / 2;
    const double noiseInBand = signalPower / std::pow(10, snrDb / 10);
    const double sigma = std::sqrt(noiseInBand * (sampleRate / 2) / NoiseBandwidthHz);
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0, sigma);
    for (float& x : samples) {
        x = static_cast<float>(x + gauss(random));
    }
}

double KeyDownAmplitude(std::span<const float> samples, double sampleRate) {
    const auto window = std::max<std::size_t>(1, static_cast<std::size_t>(0.02 * sampleRate));
    double loudest = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        double power = 0;
        for (std::size_t i = at; i < at + window; ++i) {
            power += static_cast<double>(samples[i]) * samples[i];
        }
        loudest = std::max(loudest, power / static_cast<double>(window));
    }
    return std::sqrt(2 * loudest); // a sine's amplitude from its mean power
}

std::string WriteRecording(const std::filesystem::path& path, std::span<const float> samples,
                           double sampleRate) {
    std::string error;
    const std::unique_ptr<RecordingWriter> writer =
        RecordingWriter::Create(path, sampleRate, {}, error);
    if (writer && writer->write(samples, error)) {
        writer->close(error);
    }
    return error;
}

} // namespace quorvel::cw
