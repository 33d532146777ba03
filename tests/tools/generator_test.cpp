// What the Morse tests and the benchmark rely on in the generators: the phase each mark starts
// with, the tone path a pass gives a signal, the texts drawn, and repeatable conditions.
#include "decoder.h"
#include "external_tools.h"
#include "line_check.h"
#include "morse_generator.h"
#include "pass_conditions.h"
#include "random_texts.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>

namespace quorvel::cw {
namespace {

constexpr double Rate = 8000;
constexpr double TwoPi = 2 * std::numbers::pi;

/// A long run of dots: many marks to look at.
std::vector<KeyingElement> Dots(int count) {
    std::vector<KeyingElement> keying;
    for (int i = 0; i < count; ++i) {
        keying.push_back({true, 1});
        keying.push_back({false, 3});
    }
    return keying;
}

/// The phase of the tone at `hz` in the samples from `first` on, over `length` samples, against
/// a sine starting at `first`: 0 where the tone starts there as sin(0).
double PhaseAt(const std::vector<float>& samples, std::size_t first, std::size_t length,
               double hz) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < length; ++n) {
        const double angle = TwoPi * hz * static_cast<double>(n) / Rate;
        sum += static_cast<double>(samples[first + n]) * std::polar(1.0, -angle);
    }
    // sin(angle + phase) correlates with e^{-j angle} to (j/2)... e^{j phase}, up to -j.
    return std::arg(sum * std::complex<double>(0, 2));
}

/// Where each mark starts: the first sample after a gap that is not silent.
std::vector<std::size_t> MarkStarts(const std::vector<float>& samples) {
    std::vector<std::size_t> starts;
    std::size_t quiet = 1000;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        if (samples[n] != 0 && quiet > 40) {
            starts.push_back(n);
        }
        quiet = samples[n] == 0 ? quiet + 1 : 0;
    }
    return starts;
}

/// The phase each mark starts with, relative to a tone that runs on from the first sample.
std::vector<double> PhasesAgainstRunningTone(MarkPhase phase, double hz) {
    GeneratorOptions options;
    options.sampleRate = Rate;
    options.wpm = 20;
    options.toneHz = hz;
    options.phase = phase;
    options.riseTime = 0.001;
    options.seed = 3;
    const std::vector<float> samples = Synthesize(Dots(60), options);
    std::vector<double> phases;
    for (const std::size_t start : MarkStarts(samples)) {
        // Past the rising edge, 20 ms of the mark, compared with where a running tone would be.
        const std::size_t from = start + 16;
        const double running = TwoPi * hz * static_cast<double>(from + 1) / Rate;
        phases.push_back(std::remainder(PhaseAt(samples, from, 160, hz) - running, TwoPi));
    }
    return phases;
}

/// How much the angles agree: 1 when all are the same, near 0 when spread evenly.
double Agreement(const std::vector<double>& angles) {
    std::complex<double> sum;
    for (const double angle : angles) {
        sum += std::polar(1.0, angle);
    }
    return std::abs(sum) / static_cast<double>(angles.size());
}

TEST(Generator, ContinuousPhaseRunsOnFromMarkToMark) {
    const std::vector<double> phases = PhasesAgainstRunningTone(MarkPhase::Continuous, 730);
    ASSERT_EQ(phases.size(), 60u);
    for (const double phase : phases) {
        EXPECT_NEAR(phase, 0, 0.05);
    }
}

TEST(Generator, RandomPhaseIsNewAtEveryMark) {
    const std::vector<double> phases = PhasesAgainstRunningTone(MarkPhase::Random, 730);
    ASSERT_EQ(phases.size(), 60u);
    // Spread all round the circle, and no two marks in a row alike.
    EXPECT_LT(Agreement(phases), 0.3);
    int alike = 0;
    for (std::size_t i = 1; i < phases.size(); ++i) {
        alike += std::abs(std::remainder(phases[i] - phases[i - 1], TwoPi)) < 0.1 ? 1 : 0;
    }
    EXPECT_LT(alike, 5);
}

TEST(Generator, ZeroPhaseRestartsEveryMarkAsEbook2cwDoes) {
    GeneratorOptions options;
    options.sampleRate = Rate;
    options.toneHz = 640; // not a whole number of cycles to a 20 WPM dot
    options.phase = MarkPhase::Zero;
    options.riseTime = 0.001;
    const std::vector<float> samples = Synthesize(Dots(20), options);
    const std::vector<std::size_t> starts = MarkStarts(samples);
    ASSERT_EQ(starts.size(), 20u);
    for (const std::size_t start : starts) {
        // The mark's first sample is sin(0) = 0, so the first one heard is the next: 16 samples
        // on, the tone is 17 samples' worth into its cycle.
        EXPECT_NEAR(
            std::remainder(PhaseAt(samples, start + 16, 160, 640) - TwoPi * 640 * 17 / Rate, TwoPi),
            0, 0.05);
    }
}

TEST(Generator, DopplerCurveSwingsAndPeaksAtClosestApproach) {
    const DopplerCurve curve{.swingHz = 400, .peakRateHzPerSecond = 60, .closestApproach = 30};
    EXPECT_DOUBLE_EQ(curve.offsetHz(30), 0);
    // Steepest at closest approach, at the rate asked for, falling.
    const double rate = (curve.offsetHz(30.01) - curve.offsetHz(29.99)) / 0.02;
    EXPECT_NEAR(rate, -60, 0.01);
    for (const double t : {10.0, 20.0, 28.0, 33.0, 45.0}) {
        const double slope = (curve.offsetHz(t + 0.01) - curve.offsetHz(t - 0.01)) / 0.02;
        EXPECT_LT(std::abs(slope), 60) << t;
        EXPECT_LT(slope, 0) << t;
    }
    // Far from it, near the swing on either side.
    EXPECT_GT(curve.offsetHz(-1000), 390);
    EXPECT_LT(curve.offsetHz(1000), -390);
}

TEST(Generator, RetunedDopplerHoldsAndStepsOnceASecond) {
    const DopplerCurve curve{.swingHz = 400,
                             .peakRateHzPerSecond = 100,
                             .closestApproach = 30,
                             .retunePeriod = 1,
                             .firstRetune = 0.25};
    double largest = 0;
    for (double t = 0.25; t < 60; t += 1) {
        // Steady from one step to the next, then a jump of what the smooth curve moved.
        EXPECT_DOUBLE_EQ(curve.offsetHz(t), curve.offsetHz(t + 0.99)) << t;
        largest = std::max(largest, std::abs(curve.offsetHz(t + 1) - curve.offsetHz(t)));
    }
    EXPECT_LE(largest, 100);
    EXPECT_GT(largest, 95);
}

/// The tone's frequency around `t`, from the zero crossings of 100 ms of samples.
double FrequencyAt(const std::vector<float>& samples, double t) {
    const auto first = static_cast<std::size_t>((t - 0.05) * Rate);
    const auto last = static_cast<std::size_t>((t + 0.05) * Rate);
    std::vector<double> crossings;
    for (std::size_t n = first; n < last; ++n) {
        if (samples[n] <= 0 && samples[n + 1] > 0) {
            crossings.push_back(static_cast<double>(n) +
                                samples[n] / (samples[n] - samples[n + 1]));
        }
    }
    return static_cast<double>(crossings.size() - 1) * Rate /
           (crossings.back() - crossings.front());
}

TEST(Generator, OwnKeyerAndAudioFromElsewhereFollowTheSameTonePath) {
    // One long mark, so that the tone can be followed all through.
    GeneratorOptions path;
    path.sampleRate = Rate;
    path.toneHz = 1500;
    path.leadIn = 0.5;
    path.doppler = {.swingHz = 400, .peakRateHzPerSecond = 80, .closestApproach = 10};
    path.fadeDepthDb = 20;
    path.fadePeriod = 4;
    const std::vector<KeyingElement> mark{{true, 300}};
    const std::vector<float> own = Synthesize(mark, path);

    // The same mark keyed elsewhere at a steady 700 Hz, then given the path.
    GeneratorOptions steady = path;
    steady.toneHz = 700;
    steady.doppler = {};
    steady.fadeDepthDb = 0;
    steady.phase = MarkPhase::Zero;
    std::vector<float> moved = Synthesize(mark, steady);
    ApplyPath(moved, Rate, 700, path);

    for (const double t : {2.0, 6.0, 9.0, 10.0, 11.0, 14.0, 17.0}) {
        // 100 ms windows, where the tone moves at most 8 Hz.
        EXPECT_NEAR(FrequencyAt(own, t), ToneAt(path, t), 6) << t;
        EXPECT_NEAR(FrequencyAt(moved, t), ToneAt(path, t), 6) << t;
    }
    // The fades, in both: 20 dB down half a cycle in, back up after a whole one.
    const auto level = [](const std::vector<float>& samples, double t) {
        double peak = 0;
        for (auto n = static_cast<std::size_t>(t * Rate); n < (t + 0.01) * Rate; ++n) {
            peak = std::max(peak, std::abs(static_cast<double>(samples[n])));
        }
        return peak;
    };
    EXPECT_NEAR(level(own, 4) / level(own, 2), 10, 0.5);
    EXPECT_NEAR(level(moved, 4) / level(moved, 2), 10, 0.5);
}

TEST(Generator, RandomBeaconTextIsBeaconTextTheLineCheckFindsNothingIn) {
    std::mt19937_64 random(5);
    for (int draw = 0; draw < 20; ++draw) {
        const std::string text = RandomBeaconText(random, 14);
        std::istringstream lines(text);
        int telemetry = 0;
        int callsigns = 0;
        std::u16string all;
        for (std::string line; std::getline(lines, line);) {
            const bool callsign = line == "JJ2YPL" || line == "JJ2YPM";
            callsigns += callsign ? 1 : 0;
            telemetry += callsign ? 0 : 1;
            all += std::u16string(line.begin(), line.end()) + u"\r\n";
        }
        EXPECT_EQ(telemetry, 14) << text;
        EXPECT_EQ(callsigns, 2) << text; // at the start and after twelve lines
        EXPECT_TRUE(CheckTelemetryText(all).empty()) << text;
        // One unit's kinds only.
        EXPECT_TRUE(text.find("JJ2YPL") == std::string::npos ||
                    text.find("\nS") == std::string::npos)
            << text;
    }
}

TEST(Generator, QrmIsAQsoBesideTheBeaconAllThrough) {
    const std::string beacon = "JJ2YPM\nS1 80 40 64 20\nS2 BC 1E 85 AA\n";
    for (const std::uint64_t seed : {1, 2, 3}) {
        const PassRecording recording =
            DrawCondition(PassCondition::StrongerQrm, AudioSource::OwnKeyer, beacon, 0, seed);
        ASSERT_GT(recording.transmissions.size(), 1u);
        const Transmission& sent = recording.transmissions.back();
        ASSERT_EQ(sent.text, beacon);
        const double end = sent.options.leadIn + SendingSeconds(beacon, sent.options.wpm);
        double covered = 0;
        for (const Transmission& other : recording.transmissions) {
            if (&other == &sent) {
                continue;
            }
            const double away = std::abs(other.options.toneHz - sent.options.toneHz);
            EXPECT_GE(away, 60) << seed; // 100-300 Hz, the second station up to 40 Hz off
            EXPECT_LE(away, 340) << seed;
            EXPECT_EQ(other.levelDb, 6);
            covered = std::max(covered, other.options.leadIn +
                                            SendingSeconds(other.text, other.options.wpm));
        }
        EXPECT_GE(covered, end) << seed;
        EXPECT_NE(recording.transmissions.front().text.find("DE"), std::string::npos);
    }
}

TEST(Generator, ConditionsAreRepeatableFromTheirSeed) {
    const std::string beacon = "JJ2YPL\nM4 005 02C\n";
    std::string error;
    const auto render = [&](std::uint64_t seed) {
        return Render(DrawCondition(PassCondition::AllAtOnce, AudioSource::OwnKeyer, beacon, 0,
                                    seed, Rate),
                      {}, error)
            .value();
    };
    EXPECT_EQ(render(4), render(4));
    EXPECT_NE(render(4), render(5));
}

TEST(Generator, Ebook2cwAudioGetsTheConditionsToo) {
    if (!HaveProgram("ebook2cw")) {
        GTEST_SKIP() << "ebook2cw is not installed (scripts/deps.sh installs it)";
    }
    const std::filesystem::path scratch = test::ScratchFolder();
    PassRecording recording =
        DrawCondition(PassCondition::Doppler, AudioSource::Ebook2cw, "TTTTTTTTTT", {}, 2, Rate);
    Transmission& sent = recording.transmissions.back();
    sent.options.doppler.closestApproach = 6;
    std::string error;
    const std::optional<std::vector<float>> samples = Render(recording, scratch, error);
    ASSERT_TRUE(samples) << error;
    // ebook2cw keyed its own tone; the recording has it moved to the curve's middle and along it.
    EXPECT_GE(sent.sourceToneHz, 400);
    EXPECT_LE(sent.sourceToneHz, 1200);
    // The middle 100 ms of each dash, found by its 5 ms peaks.
    constexpr std::size_t Block = 40;
    int checked = 0;
    std::size_t run = 0;
    for (std::size_t block = 0; (block + 1) * Block < samples->size(); ++block) {
        float peak = 0;
        for (std::size_t n = block * Block; n < (block + 1) * Block; ++n) {
            peak = std::max(peak, std::abs((*samples)[n]));
        }
        if (peak > 0.1f) {
            ++run;
            continue;
        }
        if (run * Block > 0.15 * Rate) {
            const double middle = (static_cast<double>(block) - run / 2.0) * Block / Rate;
            EXPECT_NEAR(FrequencyAt(*samples, middle), ToneAt(sent.options, middle), 6) << middle;
            ++checked;
        }
        run = 0;
    }
    EXPECT_EQ(checked, 10);
}

} // namespace
} // namespace quorvel::cw
