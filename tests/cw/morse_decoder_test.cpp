#include "cw_test_support.h"
#include "external_tools.h"
#include "morse_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>

namespace quorvel::cw {
namespace {

using test::BeaconLines;
using test::DecodeEvents;
using test::Lines;
using test::PlainText;

struct Condition {
    const char* name;
    GeneratorOptions options;
    const char* text;
};

GeneratorOptions At(double snrDb) {
    GeneratorOptions options;
    options.noise = true;
    options.snrDb = snrDb;
    options.seed = 7;
    return options;
}

template <typename Change> GeneratorOptions With(GeneratorOptions options, Change change) {
    change(options);
    return options;
}

// clang-format off
const Condition Conditions[] = {
    {"plain 20 WPM", At(0), test::MotherBeacon},
    {"12 WPM", With(At(0), [](auto& o) { o.wpm = 12; }), test::DaughterBeacon},
    {"10 WPM", With(At(0), [](auto& o) { o.wpm = 10; }), test::DaughterBeacon},
    {"30 WPM", With(At(0), [](auto& o) { o.wpm = 30; }), test::MotherBeacon},
    {"35 WPM", With(At(0), [](auto& o) { o.wpm = 35; }), test::MotherBeacon},
    {"Farnsworth 20/10", With(At(0), [](auto& o) { o.farnsworthWpm = 10; }), test::DaughterBeacon},
    {"hand keyed +-20 %", With(At(0), [](auto& o) { o.jitter = 0.2; }), test::MotherBeacon},
    {"drift up 30 Hz/s", With(At(0), [](auto& o) { o.toneHz = 800; o.driftHzPerSecond = 30; }),
     test::MotherBeacon},
    {"drift down 30 Hz/s", With(At(0), [](auto& o) { o.toneHz = 2400; o.driftHzPerSecond = -30; }),
     test::DaughterBeacon},
    {"fading 10 dB", With(At(6), [](auto& o) { o.fadeDepthDb = 10; o.fadePeriod = 5; }),
     test::MotherBeacon},
    {"tone 320 Hz", With(At(0), [](auto& o) { o.toneHz = 320; }), test::DaughterBeacon},
    {"tone 2950 Hz", With(At(0), [](auto& o) { o.toneHz = 2950; }), test::DaughterBeacon},
    {"11025 Hz", With(At(0), [](auto& o) { o.sampleRate = 11025; }), test::DaughterBeacon},
    {"44100 Hz", With(At(0), [](auto& o) { o.sampleRate = 44100; }), test::DaughterBeacon},
    {"96000 Hz", With(At(0), [](auto& o) { o.sampleRate = 96000; }), test::DaughterBeacon},
    {"-6 dB", At(-6), test::MotherBeacon},
    {"-6 dB, daughter", At(-6), test::DaughterBeacon},
    {"-8 dB", With(At(-8), [](auto& o) { o.seed = 3; }), test::DaughterBeacon},
    {"fading 10 dB below 0 dB", With(At(0), [](auto& o) { o.fadeDepthDb = 10; }),
     test::MotherBeacon},
    {"drift up 30 Hz/s at -6 dB",
     With(At(-6), [](auto& o) { o.toneHz = 600; o.driftHzPerSecond = 30; }), test::MotherBeacon},
};
// clang-format on

void PrintTo(const Condition& condition, std::ostream* out) {
    *out << condition.name;
}

class ConditionTest : public testing::TestWithParam<Condition> {};

TEST_P(ConditionTest, DecodesEveryLine) {
    const Condition& condition = GetParam();
    const std::vector<float> samples = GenerateMorse(condition.text, condition.options);
    const std::vector<MorseEvent> events = DecodeEvents(samples, condition.options.sampleRate);
    EXPECT_EQ(BeaconLines(events), Lines(condition.text))
        << condition.name << "; plain reading: " << PlainText(events);
}

INSTANTIATE_TEST_SUITE_P(Conditions, ConditionTest, testing::ValuesIn(Conditions));

TEST(MorseDecoder, DecodesEbook2cwAudioWithNoise) {
    if (!HaveProgram("ebook2cw")) {
        GTEST_SKIP() << "ebook2cw is not installed (scripts/deps.sh installs it)";
    }
    const std::string text = std::string(test::MotherBeacon) + test::DaughterBeacon;
    const std::optional<std::vector<float>> clean =
        Ebook2cw(text, 20, 650, 22050, test::ScratchFolder());
    ASSERT_TRUE(clean);
    for (const double snrDb : {-3.0, -6.0}) {
        std::vector<float> samples = *clean;
        AddNoise(samples, 22050, KeyDownAmplitude(samples, 22050), snrDb, 11);
        const std::vector<MorseEvent> events = DecodeEvents(samples, 22050);
        EXPECT_EQ(BeaconLines(events), Lines(text)) << snrDb << " dB: " << PlainText(events);
    }
}

TEST(MorseDecoder, FindsNothingInNoiseOrSilence) {
    GeneratorOptions options = At(0);
    options.leadIn = 60;
    const std::vector<float> noise = GenerateMorse("", options);
    EXPECT_EQ(PlainText(DecodeEvents(noise, options.sampleRate)), "");
    const std::vector<float> silence(80000, 0.0f);
    EXPECT_EQ(PlainText(DecodeEvents(silence, 8000)), "");
}

TEST(MorseDecoder, NothingFromTheNoiseAroundAWeakSignal) {
    // Seconds of noise before and after a pass at -6 dB: the characters are the pass's own.
    GeneratorOptions options = At(-6);
    options.leadIn = 5;
    options.tail = 5;
    for (const std::uint64_t seed : {1, 2, 3, 4}) {
        options.seed = seed;
        const std::vector<float> samples = GenerateMorse(test::MotherBeacon, options);
        const std::vector<MorseEvent> events = DecodeEvents(samples, options.sampleRate);
        // The pause after the pass is a word gap.
        EXPECT_EQ(PlainText(events), "JJ2YPL M2 1A3 0FF M4 005 02C M6 3C1 0A0 2 ") << seed;
    }
}

TEST(MorseDecoder, NothingFromASignalTooWeakToRead) {
    // -16 dB at 20 WPM is some 5 dB below what can be read: better nothing than invented text.
    const GeneratorOptions options = With(At(-16), [](auto& o) { o.leadIn = 3; });
    const std::string text = std::string(test::MotherBeacon) + test::DaughterBeacon;
    const std::vector<float> samples = GenerateMorse(text, options);
    EXPECT_EQ(PlainText(DecodeEvents(samples, options.sampleRate)), "");
}

TEST(MorseDecoder, BlockSizeDoesNotChangeTheResult) {
    const GeneratorOptions options = With(At(-3), [](auto& o) { o.sampleRate = 48000; });
    const std::vector<float> samples = GenerateMorse(test::DaughterBeacon, options);
    const std::vector<MorseEvent> whole = DecodeEvents(samples, 48000, samples.size());
    ASSERT_FALSE(whole.empty());
    for (const std::size_t block : {1, 5, 6, 333, 4096}) {
        const std::vector<MorseEvent> events = DecodeEvents(samples, 48000, block);
        ASSERT_EQ(events.size(), whole.size()) << "block " << block;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].readings, whole[i].readings) << "block " << block << ", " << i;
            EXPECT_DOUBLE_EQ(events[i].start, whole[i].start) << "block " << block << ", " << i;
            EXPECT_DOUBLE_EQ(events[i].end, whole[i].end) << "block " << block << ", " << i;
        }
    }
}

TEST(MorseDecoder, TwoDecodersOnTwoThreads) {
    const GeneratorOptions first = At(0);
    const GeneratorOptions second = With(At(0), [](auto& o) {
        o.sampleRate = 44100;
        o.toneHz = 1100;
    });
    const std::vector<float> a = GenerateMorse(test::MotherBeacon, first);
    const std::vector<float> b = GenerateMorse(test::DaughterBeacon, second);
    const std::string aAlone = PlainText(DecodeEvents(a, first.sampleRate, 512));
    const std::string bAlone = PlainText(DecodeEvents(b, second.sampleRate, 512));
    std::string aTogether;
    std::string bTogether;
    // Small blocks keep both threads creating, running and destroying FFTW plans at once.
    std::thread worker([&] {
        for (int round = 0; round < 3; ++round) {
            aTogether = PlainText(DecodeEvents(a, first.sampleRate, 512));
        }
    });
    for (int round = 0; round < 3; ++round) {
        bTogether = PlainText(DecodeEvents(b, second.sampleRate, 512));
    }
    worker.join();
    EXPECT_EQ(aTogether, aAlone);
    EXPECT_EQ(bTogether, bAlone);
    EXPECT_EQ(aAlone, "JJ2YPL M2 1A3 0FF M4 005 02C M6 3C1 0A0 2");
}

TEST(MorseDecoder, RefusesRatesOutsideItsRange) {
    for (const double rate : {0.0, 4000.0, 7999.0, 192001.0, 384000.0}) {
        std::string error;
        EXPECT_EQ(MorseDecoder::Create(rate, error), nullptr) << rate;
        EXPECT_NE(error.find("is not supported (8000 to 192000 Hz)"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_NE(MorseDecoder::Create(8000, error), nullptr);
    EXPECT_NE(MorseDecoder::Create(192000, error), nullptr);
    EXPECT_EQ(error, "");
}

TEST(MorseDecoder, ToneSetByHandIgnoresAStrongerCarrier) {
    GeneratorOptions options = At(0);
    options.toneHz = 1300;
    std::vector<float> samples = GenerateMorse(test::DaughterBeacon, options);
    // An unkeyed carrier at 600 Hz, ten times the beacon's power: the automatic search takes it.
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] += static_cast<float>(1.58 * std::sin(2 * 3.14159265358979 * 600 * n / 8000.0));
    }
    std::string error;
    const std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(8000, error);
    decoder->setTone(1300);
    decoder->push(samples);
    const MorseStatus status = decoder->status();
    EXPECT_TRUE(status.toneByHand);
    EXPECT_NEAR(status.toneHz, 1300, 5);
    decoder->finish();
    EXPECT_EQ(BeaconLines(decoder->takeEvents()), Lines(test::DaughterBeacon));

    decoder->setAutomaticTone();
    EXPECT_FALSE(decoder->status().toneByHand);
    decoder->push(samples);
    EXPECT_NEAR(decoder->status().toneHz, 600, 5);
}

TEST(MorseDecoder, StatusAndSpectrumDescribeTheSignal) {
    GeneratorOptions options = At(0);
    options.wpm = 25;
    options.toneHz = 900;
    options.tail = 0;
    const std::vector<float> samples = GenerateMorse(test::MotherBeacon, options);
    std::string error;
    const std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(8000, error);
    decoder->keepSpectrum(10000);
    decoder->push(samples);
    const MorseStatus status = decoder->status();
    EXPECT_TRUE(status.signalPresent);
    EXPECT_NEAR(status.toneHz, 900, 2);
    EXPECT_NEAR(status.wpm, 25, 1.5);
    EXPECT_NEAR(status.snrDb, 0, 2.5);

    const std::vector<SpectrumRow> rows = decoder->takeSpectrum();
    const double seconds = static_cast<double>(samples.size()) / 8000;
    EXPECT_NEAR(static_cast<double>(rows.size()) / seconds, 32, 2);
    const SpectrumRow& row = rows.back();
    EXPECT_GE(row.binHz * static_cast<double>(row.power.size() - 1), 3000);
    EXPECT_LT(row.binHz, 10);
    EXPECT_GT(row.time, rows.front().time);
    EXPECT_TRUE(decoder->takeSpectrum().empty());
}

TEST(MorseDecoder, CharactersAndLinesComeSoonAfterTheirLastElement) {
    // Pushing 10 ms blocks, as a sound card does: each character must be out within 0.3 s
    // of audio after its last mark ends, and each beacon line within 0.5 s, once the tone has
    // been found (the first second is decoded when it is).
    const GeneratorOptions options = At(-3);
    const std::vector<float> samples = GenerateMorse(test::MotherBeacon, options);
    std::string error;
    const std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(8000, error);
    BeaconReader reader;
    double worstCharacter = 0;
    double worstLine = 0;
    std::size_t lines = 0;
    constexpr std::size_t Block = 80;
    constexpr double Found = 3;
    for (std::size_t at = 0; at + Block <= samples.size(); at += Block) {
        decoder->push(std::span(samples).subspan(at, Block));
        const double now = static_cast<double>(at + Block) / 8000;
        const std::vector<MorseEvent> events = decoder->takeEvents();
        for (const MorseEvent& event : events) {
            if (event.kind == MorseEvent::Kind::Character && event.start > Found) {
                worstCharacter = std::max(worstCharacter, now - event.end);
            }
        }
        reader.push(events);
        for (const BeaconLine& line : reader.takeLines()) {
            if (line.start > Found) {
                worstLine = std::max(worstLine, now - line.end);
            }
            ++lines;
        }
    }
    EXPECT_EQ(lines, Lines(test::MotherBeacon).size());
    EXPECT_LE(worstCharacter, 0.3);
    EXPECT_LE(worstLine, 0.5);
}

} // namespace
} // namespace quorvel::cw
