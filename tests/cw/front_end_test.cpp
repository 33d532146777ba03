// The stages in front of the keying detector, each on samples of its own: the decimator, the
// tone search, the tuner and the mixer.
#include "decimator.h"
#include "mixer.h"
#include "morse_generator.h"
#include "tone_search.h"
#include "tuner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace quorvel::cw::detail {
namespace {

constexpr double TwoPi = 2 * std::numbers::pi;

std::vector<float> Tone(double rate, double hz, double seconds, double amplitude = 0.5) {
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<float>(amplitude * std::sin(TwoPi * hz * n / rate));
    }
    return samples;
}

double Rms(std::span<const float> samples) {
    double power = 0;
    for (const float x : samples) {
        power += static_cast<double>(x) * x;
    }
    return std::sqrt(power / static_cast<double>(samples.size()));
}

std::vector<float> Decimate(Decimator& decimator, std::span<const float> samples,
                            std::size_t block) {
    std::vector<float> out;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        decimator.execute(samples.subspan(at, std::min(block, samples.size() - at)), out);
    }
    return out;
}

TEST(Decimator, PassesTheToneBandAtUnitGainInTime) {
    // A 1 kHz burst from 0.5 s to 0.7 s at 48 kHz: the same level at about 8 kHz, and its
    // edges where timeOf puts them.
    constexpr double Rate = 48000;
    std::vector<float> samples(static_cast<std::size_t>(Rate));
    const std::vector<float> burst = Tone(Rate, 1000, 0.2);
    std::copy(burst.begin(), burst.end(), samples.begin() + static_cast<long>(0.5 * Rate));
    Decimator decimator(Rate);
    EXPECT_EQ(decimator.outputRate(), 8000);
    const std::vector<float> out = Decimate(decimator, samples, 4096);
    std::vector<double> times;
    std::vector<float> inside;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double t = decimator.timeOf(static_cast<std::int64_t>(n));
        if (t > 0.52 && t < 0.68) {
            inside.push_back(out[n]);
        }
        if (std::abs(out[n]) > 0.25) {
            times.push_back(t);
        }
    }
    EXPECT_NEAR(Rms(inside), Rms(burst), 0.01 * Rms(burst));
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.front(), 0.5, 0.002);
    EXPECT_NEAR(times.back(), 0.7, 0.002);
}

TEST(Decimator, StopsWhatWouldFoldIntoTheToneBand) {
    // 5 kHz at 48 kHz would fold to 3 kHz at 8 kHz.
    Decimator decimator(48000);
    const std::vector<float> samples = Tone(48000, 5000, 1);
    const std::vector<float> out = Decimate(decimator, samples, 4096);
    EXPECT_LT(Rms(std::span(out).subspan(1000)), 3e-3 * Rms(samples)); // 50 dB down
}

TEST(Decimator, BlockSizeAndWildSamplesChangeNothingElse) {
    constexpr double Rate = 44100;
    std::vector<float> samples = Tone(Rate, 700, 0.5);
    samples[1000] = std::numeric_limits<float>::quiet_NaN();
    samples[2000] = 1e30f;
    Decimator whole(Rate);
    const std::vector<float> reference = Decimate(whole, samples, samples.size());
    for (const float y : reference) {
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_LE(std::abs(y), 16);
    }
    for (const std::size_t block : {1, 7, 4096}) {
        Decimator decimator(Rate);
        EXPECT_EQ(Decimate(decimator, samples, block), reference) << block;
    }
}

/// Keyed Morse at 8 kHz, a random phase at every mark, in white noise at `snrDb` (none when
/// not given).
std::vector<float> Keyed(const char* text, double hz, std::optional<double> snrDb,
                         std::uint64_t seed, double driftHzPerSecond = 0) {
    GeneratorOptions options;
    options.toneHz = hz;
    options.driftHzPerSecond = driftHzPerSecond;
    options.noise = snrDb.has_value();
    options.snrDb = snrDb.value_or(0);
    options.seed = seed;
    options.phase = MarkPhase::Random;
    return GenerateMorse(text, options);
}

void Mix(std::vector<float>& into, std::span<const float> other) {
    into.resize(std::max(into.size(), other.size()));
    for (std::size_t n = 0; n < other.size(); ++n) {
        into[n] += other[n];
    }
}

/// The tone search over the samples; the found tones after each row go to `seen`.
std::vector<FoundTone> Search(ToneSearch& search, std::span<const float> samples) {
    std::vector<FoundTone> found;
    for (const float x : samples) {
        if (search.add(x)) {
            search.lookForTones();
            found = search.found();
        }
    }
    return found;
}

TEST(ToneSearch, MeasuresTheNoiseAndFindsNothingInIt) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> gauss(0, 0.1);
    std::vector<float> samples(8000 * 30);
    for (float& x : samples) {
        x = static_cast<float>(gauss(random));
    }
    ToneSearch search(8000, 300, 3000);
    EXPECT_TRUE(Search(search, samples).empty());
    EXPECT_NEAR(search.noiseVariance(), 0.01, 0.001);
}

TEST(ToneSearch, FindsTwoSignalsAndTellsTheirKeyingApart) {
    std::vector<float> samples = Keyed("CQ CQ DE JJ2YPM K", 700, 0, 1);
    const std::vector<float> other = Keyed("TNX FER CALL UR RST 599", 1500, 3, 2);
    // Up to the shorter one's last mark (before its second of tail): a signal that has stopped
    // keying is soon found no more.
    const std::size_t bothKeyed = std::min(samples.size(), other.size()) - 8000;
    Mix(samples, other);
    samples.resize(bothKeyed);
    ToneSearch search(8000, 300, 3000);
    std::vector<FoundTone> found = Search(search, samples);
    ASSERT_EQ(found.size(), 2u);
    std::sort(found.begin(), found.end(),
              [](const FoundTone& a, const FoundTone& b) { return a.hz < b.hz; });
    // To within a bin: the tuner places the tone more closely.
    EXPECT_NEAR(found[0].hz, 700, search.binHz());
    EXPECT_NEAR(found[1].hz, 1500, search.binHz());
    EXPECT_GT(search.keyingAlike(700, 700), 0.99);
    EXPECT_LT(search.keyingAlike(700, 1500), 0.3);

    // A signal that is followed is claimed: only the other is found.
    ToneSearch claimed(8000, 300, 3000);
    for (const float x : samples) {
        if (claimed.add(x)) {
            claimed.claim(690, 710);
            claimed.lookForTones();
        }
    }
    ASSERT_EQ(claimed.found().size(), 1u);
    EXPECT_NEAR(claimed.found().front().hz, 1500, claimed.binHz());
}

TEST(ToneSearch, FindsADriftingSignalWithItsDrift) {
    const std::vector<float> samples = Keyed("JJ2YPM S1 80 40 64 20", 900, 0, 4, 40);
    ToneSearch search(8000, 300, 3000);
    std::vector<FoundTone> found;
    for (const float x : samples) {
        if (search.add(x)) {
            search.lookForTones();
            if (found.empty()) {
                found = search.found();
            }
        }
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found.front().hzPerSecond, 40, 12);
}

TEST(ToneSearch, FindsNothingButAStrongSignalInCleanAudio) {
    // No noise floor hides what a signal 90 dB above the 16-bit floor spreads about it: the key
    // clicks of marks that each start at a new phase, the skirts of its spectrum. Nothing may
    // be found away from the signal, while it is keyed nor in the seconds of silence after it;
    // a decoder tells the far weaker peaks this close to it (ClickHz) for its clicks.
    constexpr double ClickHz = 150;
    for (const std::uint64_t seed : {1, 2, 3, 4}) {
        std::mt19937_64 random(seed);
        GeneratorOptions options;
        options.toneHz = std::uniform_int_distribution(400, 1200)(random);
        options.wpm = std::uniform_int_distribution(15, 25)(random);
        options.phase = MarkPhase::Random;
        options.seed = seed;
        options.tail = 3;
        std::vector<float> samples = GenerateMorse("JJ2YPM S1 80 40 64 20 S2 5F 0E 9A 33", options);
        for (float& x : samples) {
            x = std::round(x * 32767) / 32767;
        }
        ToneSearch search(8000, 300, 3000);
        for (const float x : samples) {
            if (search.add(x)) {
                search.lookForTones();
                for (const FoundTone& tone : search.found()) {
                    EXPECT_NEAR(tone.hz, options.toneHz, ClickHz) << "seed " << seed;
                }
            }
        }
    }
}

/// The tone search's rows of the samples fed to a tuner that starts at `startHz`: the
/// largest error of its tone during the marks of `keyed` (`truth` the tone at a time),
/// measured a little behind the rows as the decoder mixes, from `after` seconds on, and how
/// often it jumped.
struct Followed {
    double worstHz = 0;
    int jumps = 0;
};

template <typename Truth>
Followed Follow(std::span<const float> samples, Truth truth, bool byHand, double startHz,
                double after, std::span<const float> keyed) {
    ToneSearch search(8000, 300, 3000);
    Tuner tuner(8000, search.binHz(), {startHz, 0, 0, byHand});
    Followed followed;
    for (const float x : samples) {
        if (!search.add(x)) {
            continue;
        }
        const PowerRow& row = search.latest();
        tuner.observe(row.power, search.noise(), row.end - search.frameLength() / 2.0);
        followed.jumps += tuner.takeJump() ? 1 : 0;
        // Where the decoder mixes now, if a mark is there.
        const double at = static_cast<double>(row.end) - Tuner::Delay * 8000;
        const auto index = static_cast<std::size_t>(std::max(at, 0.0));
        if (at / 8000 > after && index < keyed.size() && std::abs(keyed[index]) > 0.05) {
            followed.worstHz =
                std::max(followed.worstHz, std::abs(tuner.toneAt(at) - truth(at / 8000)));
        }
    }
    return followed;
}

/// A beacon at 1500 Hz through `doppler`, a random phase at every mark, at 0 dB, followed by a
/// tuner that starts at the right tone.
Followed FollowThroughDoppler(const DopplerCurve& doppler) {
    GeneratorOptions options;
    options.toneHz = 1500;
    options.phase = MarkPhase::Random;
    options.doppler = doppler;
    const char* text = "JJ2YPL M2 1A3 0FF M4 005 02C M6 3C1 0A0 2 M2 1A6 100 M4 005 02C";
    const std::vector<float> clean = GenerateMorse(text, options);
    std::vector<float> samples = clean;
    AddNoise(samples, 8000, options.amplitude, 0, 9);
    return Follow(
        samples, [&](double t) { return ToneAt(options, t); }, false, ToneAt(options, 0), 2, clean);
}

TEST(Tuner, FollowsADopplerCurve) {
    // +-400 Hz, 80 Hz/s at closest approach.
    const Followed followed = FollowThroughDoppler({400, 80, 15});
    EXPECT_LT(followed.worstHz, 6);
    EXPECT_EQ(followed.jumps, 0);
}

TEST(Tuner, FollowsARetunedRadiosSteps) {
    // Steps of up to 80 Hz once a second: each seen, the tone right soon after.
    EXPECT_GE(FollowThroughDoppler({400, 80, 15, 1, 0.3}).jumps, 8);
}

TEST(Tuner, NeverJumpsToAStationBesideIt) {
    // A station 120 Hz away, 6 dB stronger, sends while the tone pauses between its words.
    const char* text = "JJ2YPM   S1 80 40 64 20   S2 BC 1E 85 AA";
    const std::vector<float> tone = Keyed(text, 800, std::nullopt, 5);
    std::vector<float> samples = Keyed(text, 800, 0, 5);
    GeneratorOptions other;
    other.toneHz = 920;
    other.amplitude = 1;
    other.leadIn = 0.3;
    other.wpm = 25;
    Mix(samples, GenerateMorse("CQ CQ DE DL2ABC DL2ABC PSE K   UR RST 599 5NN TU", other));
    const Followed followed = Follow(
        samples, [](double) { return 800.0; }, false, 800, 1, tone);
    EXPECT_EQ(followed.jumps, 0);
    EXPECT_LT(followed.worstHz, 4);
}

TEST(Tuner, ByHandFindsTheToneNearTheClickAndStaysThere) {
    const std::vector<float> tone = Keyed("JJ2YPM S1 80 40 64 20", 1000, std::nullopt, 6);
    std::vector<float> samples = Keyed("JJ2YPM S1 80 40 64 20", 1000, 0, 6);
    GeneratorOptions other;
    other.toneHz = 1100;
    other.amplitude = 1;
    Mix(samples, GenerateMorse("CQ CQ DE DL2ABC K", other));
    const Followed followed = Follow(
        samples, [](double) { return 1000.0; }, true, 1012, 2, tone);
    EXPECT_EQ(followed.jumps, 0);
    EXPECT_LT(followed.worstHz, 4);
}

TEST(Tuner, AJumpsSkirtDoesNotPassForTheToneOnTheWay) {
    // Spectrum rows made by hand: the tone at bin 100 for three seconds (long enough to know
    // what is heard around it), then retuned four bins up. In the second row after the step
    // the new place's skirt one bin up, inside the gate, is the highest there; taken for the
    // tone, it would restart the jump's evidence, and the blocks mixed since the step would be
    // mixed at the old place.
    constexpr double BinHz = 7.8125;
    constexpr double RowSamples = 250;
    Tuner tuner(8000, BinHz, {100 * BinHz, 0, 0, false});
    double time = 0;
    const auto row = [&](std::initializer_list<std::pair<std::size_t, float>> peaks) {
        std::vector<float> power(400, 1);
        for (const auto& [bin, value] : peaks) {
            power[bin] = value;
        }
        time += RowSamples;
        tuner.observe(power, 1, time);
    };
    for (int i = 0; i < 96; ++i) {
        row({{100, 1000}});
    }
    row({{104, 1000}});
    const double stepSeen = time;
    row({{101, 100}, {104, 300}});
    row({{104, 1000}});
    const std::optional<double> jump = tuner.takeJump();
    ASSERT_TRUE(jump.has_value());
    EXPECT_LT(*jump, stepSeen);
    EXPECT_NEAR(tuner.toneHz(), 104 * BinHz, BinHz / 2);
}

/// The mixer's filtered blocks for the samples, the oscillator at `hz` from block `from` on
/// and at `before` until then.
std::vector<TunedBlock> Blocks(std::span<const float> samples, double before, double hz,
                               std::int64_t from = 0) {
    Mixer mixer(8000, 0);
    std::vector<TunedBlock> blocks;
    for (const float x : samples) {
        if (mixer.mix(x, mixer.summed() < from ? before : hz)) {
            blocks.push_back(mixer.block());
        }
    }
    return blocks;
}

TEST(Mixer, TunedToneComesOutSteadyAndAStationBesideItDoesNot) {
    const std::vector<float> samples = Tone(8000, 1000, 1, 0.5);
    const std::vector<TunedBlock> blocks = Blocks(samples, 1000, 1000);
    Mixer mixer(8000, 0);
    const double level = 0.5 * mixer.blockLength() / 2; // A L / 2
    for (std::size_t i = 50; i < blocks.size(); ++i) {
        EXPECT_NEAR(std::abs(blocks[i].sum), level, 0.01 * level);
        // The tone's phase is the oscillator's, turned by the same amount every block.
        EXPECT_NEAR(std::remainder(std::arg(blocks[i].sum) + blocks[i].reference -
                                       std::arg(blocks[50].sum) - blocks[50].reference,
                                   TwoPi),
                    0, 0.01);
    }
    const std::vector<TunedBlock> beside = Blocks(samples, 1120, 1120);
    double strongest = 0;
    for (std::size_t i = 50; i < beside.size(); ++i) {
        strongest = std::max(strongest, std::abs(beside[i].sum));
    }
    EXPECT_LT(strongest, 0.01 * level); // 40 dB down
}

TEST(Mixer, MixesAgainFromABlockAsIfTunedThereAllAlong) {
    std::vector<float> samples = Tone(8000, 1030, 1);
    const std::vector<TunedBlock> expected = Blocks(samples, 1000, 1030, 300);
    Mixer mixer(8000, 0);
    std::vector<TunedBlock> blocks;
    std::int64_t position = 0;
    for (; position < 5000; ++position) {
        if (mixer.mix(samples[static_cast<std::size_t>(position)], 1000)) {
            blocks.push_back(mixer.block());
        }
    }
    // The tone was at 1030 Hz from block 300 on: mix again from there.
    position = mixer.rewind(mixer.firstSample(300));
    blocks.resize(static_cast<std::size_t>(mixer.blocks()));
    for (; position < static_cast<std::int64_t>(samples.size()); ++position) {
        if (mixer.mix(samples[static_cast<std::size_t>(position)], 1030)) {
            blocks.push_back(mixer.block());
        }
    }
    ASSERT_EQ(blocks.size(), expected.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_NEAR(std::abs(blocks[i].sum - expected[i].sum), 0, 1e-9) << i;
    }
}

} // namespace
} // namespace quorvel::cw::detail
