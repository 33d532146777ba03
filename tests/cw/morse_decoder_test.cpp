#include "beacon_pipeline.h"
#include "cw_test_support.h"
#include "external_tools.h"
#include "log_lines.h"
#include "morse_generator.h"
#include "pass_conditions.h"
#include "random_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <thread>

namespace quorvel::cw {
namespace {

using quorvel::IsDoubtfulLine;
using test::BeaconLines;
using test::DecodeEvents;
using test::Lines;
using test::PlainText;

struct Condition {
    const char* name;
    GeneratorOptions options;
    const char* text;
    /// Every line sure; otherwise the reader may keep a doubt about a line, whose text must
    /// still be right.
    bool sure = true;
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
    {"-6 dB, daughter", At(-6), test::DaughterBeacon, false},
    {"-8 dB", With(At(-8), [](auto& o) { o.seed = 3; }), test::DaughterBeacon, false},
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

/// The lines with the doubt taken off.
std::vector<std::string> Undoubted(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        if (IsDoubtfulLine(line)) {
            line.erase(0, 1);
        }
    }
    return lines;
}

TEST_P(ConditionTest, DecodesEveryLine) {
    const Condition& condition = GetParam();
    const std::vector<float> samples = GenerateMorse(condition.text, condition.options);
    const std::vector<MorseEvent> events = DecodeEvents(samples, condition.options.sampleRate);
    const std::vector<std::string> lines = BeaconLines(events);
    EXPECT_EQ(condition.sure ? lines : Undoubted(lines), Lines(condition.text))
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
        const std::vector<std::string> lines = BeaconLines(events);
        // At -6 dB the reader may keep a doubt; the text must be right all the same.
        EXPECT_EQ(snrDb > -6 ? lines : Undoubted(lines), Lines(text))
            << snrDb << " dB: " << PlainText(events);
    }
}

/// What the whole signal path makes of a recording: the lines of every signal, as written.
std::vector<BeaconLine> PipelineLines(std::span<const float> samples, double rate) {
    std::string error;
    const std::unique_ptr<BeaconPipeline> pipeline = BeaconPipeline::Create(rate, error);
    EXPECT_TRUE(pipeline) << error;
    std::vector<BeaconLine> lines;
    if (!pipeline) {
        return lines;
    }
    const auto take = [&] {
        for (BeaconLine& line : pipeline->take().lines) {
            lines.push_back(std::move(line));
        }
    };
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        pipeline->push(samples.subspan(at, std::min<std::size_t>(4096, samples.size() - at)));
        take();
    }
    pipeline->finish();
    take();
    return lines;
}

/// The beacon's lines among them, as written.
std::vector<std::string> BeaconTexts(std::span<const BeaconLine> lines) {
    std::vector<std::string> texts;
    for (const BeaconLine& line : lines) {
        if (line.beacon) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

struct Pass {
    PassCondition condition;
    AudioSource source;
    double snrDb;
    /// The draw of the text (lines long) and of the condition.
    std::uint64_t seed = 1;
    int lines = 6;
};

void PrintTo(const Pass& pass, std::ostream* out) {
    for (const ConditionName& name : ConditionNames) {
        if (name.condition == pass.condition) {
            *out << name.key;
        }
    }
    *out << (pass.source == AudioSource::Ebook2cw ? ", ebook2cw" : ", own keyer") << " at "
         << pass.snrDb << " dB, seed " << pass.seed;
}

// clang-format off
const Pass Passes[] = {
    {PassCondition::RandomPhase, AudioSource::OwnKeyer, 0},
    {PassCondition::RandomPhase, AudioSource::Ebook2cw, 0},
    // Deep in the noise, with a mark's level free to be anything within a wide range, two dots
    // either side of an element gap scored nearly as well as one dash, and three lines came
    // out doubtful.
    {PassCondition::RandomPhase, AudioSource::OwnKeyer, -6, 2000, 8},
    {PassCondition::ContinuousPhase, AudioSource::OwnKeyer, -3},
    {PassCondition::Doppler, AudioSource::OwnKeyer, 0},
    {PassCondition::Doppler, AudioSource::Ebook2cw, 0},
    {PassCondition::DopplerRetuned, AudioSource::OwnKeyer, 0},
    {PassCondition::DopplerRetuned, AudioSource::Ebook2cw, 0},
    // A strong pass whose radio is retuned in the middle of a dash: mixed again at a seam a
    // few milliseconds off the step, the dash came out split (B read as 6, and sure).
    {PassCondition::DopplerRetuned, AudioSource::Ebook2cw, 20, 42031, 8},
    {PassCondition::Qrm, AudioSource::OwnKeyer, 0},
    // A QSO that starts a moment before the beacon, 120 Hz away: the tuner that had just found
    // the QSO took the beacon for it retuned, and the beacon's first letter was lost.
    {PassCondition::Qrm, AudioSource::OwnKeyer, 20, 53040, 8},
    {PassCondition::StrongerQrm, AudioSource::Ebook2cw, 0},
    // A strong QSO that starts before the beacon: its key clicks where the beacon then comes
    // taught the beacon's reader their speed and level, and the beacon came out garbled.
    {PassCondition::StrongerQrm, AudioSource::Ebook2cw, 20, 52051, 8},
    // A QSO 100 Hz away whose two ends key 5 Hz apart: when the first came back during the
    // beacon's dots, the beacon's tuner, which had heard the QSO a bin away lately, took it for
    // the beacon retuned there, and two lines were lost.
    {PassCondition::StrongerQrm, AudioSource::OwnKeyer, 20, 72050, 8},
    {PassCondition::Qsb, AudioSource::OwnKeyer, 20},
    {PassCondition::AllAtOnce, AudioSource::OwnKeyer, 20},
};
// clang-format on

class PassTest : public testing::TestWithParam<Pass> {};

TEST_P(PassTest, EveryBeaconLineComesOutSure) {
    // What a real pass does to the beacon, on a beacon text drawn at random: every line sure
    // and exact, whatever else the passband holds.
    const Pass& pass = GetParam();
    if (pass.source == AudioSource::Ebook2cw && !HaveProgram("ebook2cw")) {
        GTEST_SKIP() << "ebook2cw is not installed (scripts/deps.sh installs it)";
    }
    std::mt19937_64 random(pass.seed);
    const std::string beacon = RandomBeaconText(random, pass.lines);
    const PassRecording recording =
        DrawCondition(pass.condition, pass.source, beacon, pass.snrDb, pass.seed, 22050);
    std::string error;
    const std::optional<std::vector<float>> samples =
        Render(recording, test::ScratchFolder(), error);
    ASSERT_TRUE(samples) << error;
    EXPECT_EQ(BeaconTexts(PipelineLines(*samples, 22050)), Lines(beacon));
}

INSTANTIATE_TEST_SUITE_P(Passes, PassTest, testing::ValuesIn(Passes));

TEST(MorseDecoder, EachSignalIsReadApart) {
    // A QSO beside the beacon: its events carry a number of their own, the beacon's all one
    // number, and each signal's status is there while it is followed.
    std::mt19937_64 random(2);
    const std::string beacon = RandomBeaconText(random, 4);
    const PassRecording recording =
        DrawCondition(PassCondition::Qrm, AudioSource::OwnKeyer, beacon, 3, 2, 22050);
    std::string error;
    const std::optional<std::vector<float>> samples =
        Render(recording, test::ScratchFolder(), error);
    ASSERT_TRUE(samples) << error;
    std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(22050, error);
    decoder->push(std::span(*samples).first(samples->size() - 22050));
    std::map<int, std::vector<MorseEvent>> signals;
    for (MorseEvent& event : decoder->takeEvents()) {
        const int signal = event.signal;
        signals[signal].push_back(std::move(event));
    }
    ASSERT_GE(signals.size(), 2u);
    int beaconSignal = -1;
    for (const auto& [signal, events] : signals) {
        const MorseStatus status = decoder->status(signal);
        EXPECT_EQ(status.signal, signal);
        EXPECT_NEAR(status.toneHz, events.back().toneHz, 10);
        // The last second is held back, so that the signals are still followed: the beacon's
        // last line may not be complete yet.
        const std::vector<std::string> read = Undoubted(BeaconLines(events));
        const std::vector<std::string> sent = Lines(beacon);
        const bool beaconRead = read.size() + 1 >= sent.size() && read.size() <= sent.size() &&
                                !read.empty() &&
                                std::equal(read.begin(), read.end() - 1, sent.begin()) &&
                                sent[read.size() - 1].starts_with(read.back());
        if (beaconRead) {
            EXPECT_EQ(beaconSignal, -1) << "the beacon read from two signals";
            beaconSignal = signal;
            // The beacon is the last transmission of the recording.
            EXPECT_NEAR(events.back().toneHz, recording.transmissions.back().options.toneHz, 10);
        }
    }
    EXPECT_NE(beaconSignal, -1);
    EXPECT_EQ(decoder->status(12345).signal, -1);
}

TEST(MorseDecoder, ReadsTwoPassesMinutesApart) {
    std::mt19937_64 random(3);
    const std::string first = RandomBeaconText(random, 3);
    const std::string second = RandomBeaconText(random, 3);
    const PassRecording recording = TwoPasses(AudioSource::OwnKeyer, first, second, 0, 3, 8000);
    std::string error;
    const std::optional<std::vector<float>> samples =
        Render(recording, test::ScratchFolder(), error);
    ASSERT_TRUE(samples) << error;
    std::vector<std::string> both = Lines(first);
    for (const std::string& line : Lines(second)) {
        both.push_back(line);
    }
    EXPECT_EQ(BeaconTexts(PipelineLines(*samples, 8000)), both);
}

struct Pause {
    AudioSource source;
    double seconds; ///< between the two transmissions
    bool dither;    ///< a quiet dither of +-3 of 32767 there instead of digital silence
};

void PrintTo(const Pause& pause, std::ostream* out) {
    *out << (pause.source == AudioSource::Ebook2cw ? "ebook2cw, " : "own keyer, ") << pause.seconds
         << " s of " << (pause.dither ? "dither" : "zeros");
}

// clang-format off
const Pause Pauses[] = {
    {AudioSource::OwnKeyer, 2, false},
    {AudioSource::OwnKeyer, 8, false},
    {AudioSource::OwnKeyer, 12, false},
    {AudioSource::OwnKeyer, 8, true},
    {AudioSource::Ebook2cw, 2, false},
    {AudioSource::Ebook2cw, 8, false},
};
// clang-format on

class PauseTest : public testing::TestWithParam<Pause> {};

TEST_P(PauseTest, CleanAudioAroundAPauseReadsExactly) {
    // Noise-free audio, as a squelch or a muted input leaves it between two transmissions at
    // one tone: the spectrum of the first, 90 dB over nothing, must leave no signal behind.
    const Pause& pause = GetParam();
    if (pause.source == AudioSource::Ebook2cw && !HaveProgram("ebook2cw")) {
        GTEST_SKIP() << "ebook2cw is not installed (scripts/deps.sh installs it)";
    }
    // Texts, tones and speeds drawn afresh: where a strong signal's clicks fall differs.
    for (std::uint64_t draw = 0; draw < 5; ++draw) {
        SCOPED_TRACE("draw " + std::to_string(draw));
        std::mt19937_64 random(static_cast<std::uint64_t>(pause.seconds) +
                               (pause.dither ? 100 : 0) + 1000 * draw);
        const std::string first = RandomBeaconText(random, 3);
        const std::string second = RandomBeaconText(random, 3);
        const double wpm = std::uniform_int_distribution(15, 25)(random);
        // Both at one tone: the pause, not a second place, is what the decoder must get over.
        const double toneHz = std::uniform_int_distribution(400, 1200)(random);
        PassRecording recording;
        recording.sampleRate = 8000;
        double start = 1;
        for (const std::string& text : {first, second}) {
            Transmission transmission;
            transmission.text = text;
            transmission.source = pause.source;
            transmission.options.wpm = wpm;
            transmission.options.toneHz = toneHz;
            transmission.options.phase = MarkPhase::Random;
            transmission.options.leadIn = start;
            transmission.options.seed = random();
            recording.transmissions.push_back(transmission);
            start += SendingSeconds(text, wpm) + pause.seconds;
        }
        std::string error;
        std::optional<std::vector<float>> samples = Render(recording, test::ScratchFolder(), error);
        ASSERT_TRUE(samples) << error;
        // As a 16-bit file holds it: clean audio is never cleaner than that.
        for (float& sample : *samples) {
            sample = std::round(sample * 32767) / 32767;
        }
        if (pause.dither) {
            const auto from =
                static_cast<std::size_t>((1 + SendingSeconds(first, wpm)) * recording.sampleRate);
            const auto to = static_cast<std::size_t>(recording.transmissions[1].options.leadIn *
                                                     recording.sampleRate);
            std::uniform_int_distribution lsb(-3, 3);
            for (std::size_t i = from; i < to; ++i) {
                if ((*samples)[i] == 0) {
                    (*samples)[i] = static_cast<float>(lsb(random)) / 32767;
                }
            }
        }
        std::vector<std::string> both = Lines(first);
        for (const std::string& line : Lines(second)) {
            both.push_back(line);
        }
        EXPECT_EQ(test::Texts(PipelineLines(*samples, recording.sampleRate)), both);
    }
}

INSTANTIATE_TEST_SUITE_P(Pauses, PauseTest, testing::ValuesIn(Pauses));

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
