// The pieces between the tuned blocks and the characters: the readings a decided character
// gives with its edits, the speed fit, and the phase tracker.
#include "character_readings.h"
#include "keying_detector.h"
#include "keying_speed.h"
#include "mark_trackers.h"
#include "morse_code.h"
#include "morse_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace quorvel::cw {

void PrintTo(const Reading& reading, std::ostream* out) {
    *out << reading.text << " (" << reading.logLikelihood << ")";
}

namespace detail {
namespace {

using Kind = TrellisElement::Kind;
using Edit = TrellisEdit::Kind;

/// A character from a compact script: '.' a dot, '-' a dash, ' ' an element gap between them.
std::vector<TrellisElement> Elements(std::string_view script) {
    std::vector<TrellisElement> elements;
    std::int64_t at = 0;
    for (const char c : script) {
        const Kind kind = c == '.' ? Kind::Dot : c == '-' ? Kind::Dash : Kind::ElementGap;
        const std::int64_t length = c == '-' ? 30 : 10;
        elements.push_back({kind, at, at + length, {0, 0}, 0, 0});
        at += length;
    }
    return elements;
}

struct ReadingCase {
    const char* name;
    const char* elements;
    std::vector<TrellisEdit> edits;
    std::vector<Reading> readings;
    double absence = 100; ///< what having no character there costs
};

// clang-format off
const ReadingCase ReadingCases[] = {
    {"no doubt", ". -", {}, {{"A", 0}}},
    {"a doubtful dash", ". -", {{Edit::Flip, 2, 2}}, {{"A", 0}, {"I", -2}}},
    {"a dash that may be two dots", "-", {{Edit::Split, 0, 3}}, {{"T", 0}, {"I", -3}}},
    {"two dots that may be a dash", ". .", {{Edit::Merge, 1, 3}}, {{"I", 0}, {"T", -3}}},
    {"a gap that may end the character", "- -", {{Edit::Break, 1, 1}}, {{"M", 0}, {"TT", -1}}},
    {"a first dot that may be noise", ". - .", {{Edit::Drop, 0, 1.5}}, {{"R", 0}, {"N", -1.5}}},
    {"a middle dot that may be noise", "- . -", {{Edit::Drop, 2, 2}}, {{"K", 0}, {"TT", -2}}},
    {"edits together, their costs added", ". -",
     {{Edit::Flip, 0, 1}, {Edit::Flip, 2, 2}}, {{"A", 0}, {"M", -1}, {"I", -2}, {"N", -3}}},
    {"edits of the same element never together", ". . .",
     {{Edit::Merge, 1, 1}, {Edit::Drop, 2, 1}}, {{"S", 0}, {"N", -1}, {"EE", -1}}},
    {"the best that is a character comes first", "- - - - - -", {{Edit::Break, 5, 2}},
     {{"OO", 0}}},
    {"a character rebuilt from marks a fade hid is no surer than that", "- - - -",
     {{Edit::PrependDot, 0, 10}, {Edit::AppendDot, 0, 11}}, {{"1", -7}, {"9", -8}}},
    {"no character at all", ". . . . . . . .", {}, {{"?", 0}}},
    {"marks that may be noise", ".", {{Edit::Flip, 0, 2}}, {{"E", 0}, {"T", -2}, {"", -5}}, 5},
};
// clang-format on

void PrintTo(const ReadingCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadingTest : public testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingTest, Readings) {
    const ReadingCase& c = GetParam();
    EXPECT_EQ(ReadCharacter({Elements(c.elements), c.edits, c.absence}), c.readings) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadingTest, testing::ValuesIn(ReadingCases));

constexpr double BlockRate = 500;

/// Tuned blocks of a keyed text: key-down blocks of amplitude `level`, their phase steady or
/// new at every mark, in complex noise of variance 1 a block, seeded.
std::vector<std::complex<double>> Blocks(std::string_view text, double wpm, double level,
                                         std::uint64_t seed, bool newPhase = false) {
    GeneratorOptions options;
    options.wpm = wpm;
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0, std::sqrt(0.5));
    std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi);
    std::vector<std::complex<double>> blocks;
    const double dotBlocks = DotSeconds(wpm) * BlockRate;
    for (const KeyingElement& element : KeyingOf(text, options)) {
        const auto count = static_cast<std::size_t>(std::lround(element.units * dotBlocks));
        const std::complex<double> tone =
            element.keyDown ? std::polar(level, newPhase ? turn(random) : 0.0) : 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            blocks.push_back(tone + std::complex<double>(gauss(random), gauss(random)));
        }
    }
    return blocks;
}

constexpr const char* Text = "JJ2YPL M2 1A3 0FF M4 005 02C";

TEST(FitKeying, FindsTheSpeedClearly) {
    // Level 0.9 a block in unit noise: at 20 WPM, about -8 dB in 2500 Hz.
    for (const double wpm : {12.0, 20.0, 30.0}) {
        const KeyingFit fit = FitKeying(Blocks(Text, wpm, 0.9, 1), BlockRate, 1);
        EXPECT_TRUE(fit.clear) << wpm;
        EXPECT_NEAR(fit.dot, DotSeconds(wpm), 0.05 * DotSeconds(wpm)) << wpm;
        EXPECT_NEAR(fit.amplitude, 0.9, 0.3) << wpm;
    }
}

TEST(FitKeying, NoClearSpeedInNoise) {
    const KeyingFit fit = FitKeying(Blocks(Text, 20, 0, 2), BlockRate, 1);
    EXPECT_FALSE(fit.clear);
}

/// The best readings of the detector's events for the blocks, word gaps as spaces; blocks from
/// `wrongFrom` to `wrongTo` are pushed as silence first, held, and then put right.
std::string Detect(std::span<const std::complex<double>> blocks, std::size_t wrongFrom = 0,
                   std::size_t wrongTo = 0) {
    KeyingDetector detector(BlockRate, 0);
    detector.setNoise(1, 1);
    std::string text;
    const auto take = [&] {
        for (const MorseEvent& event : detector.takeEvents()) {
            text += event.text();
        }
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        detector.hold(i >= wrongFrom && i < wrongTo);
        detector.push({i >= wrongFrom && i < wrongTo ? 0.0 : blocks[i], 0}, 700);
        if (i + 1 == wrongTo) {
            std::vector<TunedBlock> right;
            for (std::size_t k = wrongFrom; k < wrongTo; ++k) {
                right.push_back({blocks[k], 0});
            }
            const std::vector<double> tones(right.size(), 700);
            detector.replace(static_cast<std::int64_t>(wrongFrom), right, tones);
        }
        take();
    }
    detector.finish();
    take();
    return text;
}

TEST(KeyingDetector, ReadsMarksWhosePhaseIsNewEachTime) {
    // Level 1.3 a block in unit noise: at 20 WPM about -5 dB in 2500 Hz.
    for (const bool newPhase : {false, true}) {
        EXPECT_EQ(Detect(Blocks(Text, 20, 1.3, 3, newPhase)), Text) << newPhase;
    }
}

TEST(KeyingDetector, ReadsBlocksTunedAgainAsIfTheyHadBeenRight) {
    // Two seconds pushed as silence while held, then replaced by what they were.
    const std::vector<std::complex<double>> blocks = Blocks(Text, 20, 1.3, 4, true);
    EXPECT_EQ(Detect(blocks, 2000, 3000), Detect(blocks));
}

TEST(PhaseTracker, FollowsADriftingToneAndForeseesIt) {
    // A tone at 2 Hz drifting 20 Hz/s, which the tuning puts at 2.5 Hz and 18 Hz/s; a mark every
    // 60 blocks, each 30 blocks of level 1 in unit noise (a dash at about -6 dB), its phase
    // scattered as that gives.
    const double perHz = 2 * std::numbers::pi / BlockRate;
    const auto truth = [&](double block) {
        const double t = block / BlockRate;
        return 2 * std::numbers::pi * (2 * t + 10 * t * t);
    };
    PhaseTracker tracker(2e-5, 1e-14);
    tracker.expect(perHz * 2.5, std::pow(perHz, 2), perHz / BlockRate * 18,
                   std::pow(perHz / BlockRate * 5, 2));
    std::mt19937_64 random(5);
    std::normal_distribution<double> scatter(0, 0.13);
    for (int k = 0; k < 30; ++k) {
        const double middle = 60.0 * k + 15;
        const double phase = truth(middle) + scatter(random);
        tracker.addMark({Kind::Dash, 60 * k, 60 * k + 30, std::polar(30.0, phase), middle, 0}, 1);
    }
    const KeyingTrellis::Phase& phase = tracker.phase();
    ASSERT_TRUE(phase.known);
    // A mark after a word gap.
    const double next = 60.0 * 30 + 200;
    EXPECT_NEAR(std::remainder(phase.at(next) - truth(next), 2 * std::numbers::pi), 0, 0.3);
    EXPECT_LT(phase.varianceAt(next), 0.1);
}

} // namespace
} // namespace detail
} // namespace quorvel::cw
