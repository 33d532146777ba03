#include "beacon_pipeline.h"
#include "cw_test_support.h"
#include "edit_distance.h"
#include "external_tools.h"
#include "morse_generator.h"
#include "pass_conditions.h"
#include "random_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quorvel::cw {
namespace {

using test::Texts;

constexpr const char* Beacon = "JJ2YPM\nM2 1A3 0FF\nS1 80 40 64 20\n";

GeneratorOptions Options(double sampleRate) {
    return {
        .sampleRate = sampleRate, .wpm = 22, .toneHz = 750, .noise = true, .snrDb = 10, .seed = 5};
}

/// A pipeline for the rate, keeping a live display's spectrum rows unless told otherwise; the
/// test stops when there is none.
std::unique_ptr<BeaconPipeline>
MakePipeline(double sampleRate, std::size_t spectrumRows = BeaconPipeline::KeptSpectrumRows) {
    std::string error;
    std::unique_ptr<BeaconPipeline> pipeline =
        BeaconPipeline::Create(sampleRate, error, spectrumRows);
    EXPECT_TRUE(pipeline) << error;
    return pipeline;
}

struct Capture {
    const char* name;
    double sampleRate;
    std::size_t block; ///< samples per delivery
};

// What sound cards deliver: the usual rates, in periods of a few to a hundred milliseconds,
// and an odd block size that splits the decoder's own blocks anywhere.
const Capture Captures[] = {
    {"48 kHz, 50 ms periods", 48000, 2400},
    {"48 kHz, 10 ms periods", 48000, 480},
    {"44.1 kHz, odd blocks", 44100, 1237},
    {"8 kHz, 100 ms periods", 8000, 800},
};

class CaptureTest : public testing::TestWithParam<Capture> {};

TEST_P(CaptureTest, GivesTheBeaconLinesAndTheCharactersLineByLine) {
    const Capture& capture = GetParam();
    const std::vector<float> samples = GenerateMorse(Beacon, Options(capture.sampleRate));
    const PipelineUpdate all =
        test::ReadThroughPipeline(samples, capture.sampleRate, capture.block);
    EXPECT_EQ(Texts(all.lines), test::Lines(Beacon));
    // The characters as decoded, one beacon line to a line of the stream.
    EXPECT_EQ(all.characters, Beacon);
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureTest, testing::ValuesIn(Captures),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(BeaconPipelineTest, EachLineComesOutBeforeTheNextOneStarts) {
    // A line is not held back until more audio comes: it is there while the beacon is still
    // in the gap after it. (How soon is measured by the benchmark.)
    const GeneratorOptions options = Options(48000);
    const std::vector<float> samples = GenerateMorse(Beacon, options);
    const auto pipeline = MakePipeline(options.sampleRate);
    ASSERT_TRUE(pipeline);
    constexpr std::size_t Block = 2400;
    std::vector<BeaconLine> lines;
    std::vector<double> arrivals;
    for (std::size_t at = 0; at < samples.size(); at += Block) {
        pipeline->push(std::span(samples).subspan(at, std::min(Block, samples.size() - at)));
        const PipelineUpdate update = pipeline->take();
        for (const BeaconLine& line : update.lines) {
            lines.push_back(line);
            arrivals.push_back(static_cast<double>(std::min(at + Block, samples.size())) /
                               options.sampleRate);
        }
    }
    ASSERT_EQ(Texts(lines), test::Lines(Beacon));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LT(arrivals[i], lines[i + 1].start) << lines[i].text;
    }
    EXPECT_LT(arrivals.back(), static_cast<double>(samples.size()) / options.sampleRate);
}

TEST(BeaconPipelineTest, FinishingGivesWhatTheReaderStillHolds) {
    // Text that is not a beacon line is only complete once the next line starts or the audio
    // ends, and a beacon line cut off by the end is not complete at all: stopping loses
    // neither, and the cut line comes out doubtful, never as data.
    const GeneratorOptions options = Options(8000);
    const std::vector<float> samples = GenerateMorse("JJ2YPL\nHI HI\nS1 58 BB\n", options);
    const auto pipeline = MakePipeline(options.sampleRate);
    ASSERT_TRUE(pipeline);
    pipeline->push(samples);
    const PipelineUpdate before = pipeline->take();
    EXPECT_EQ(Texts(before.lines), std::vector<std::string>{"JJ2YPL"});
    // The characters show as they are decoded; the lines they make wait for the end.
    EXPECT_EQ(before.characters, "JJ2YPL\nHI HI S1 58 BB");
    pipeline->finish();
    const PipelineUpdate last = pipeline->take();
    EXPECT_EQ(Texts(last.lines), (std::vector<std::string>{"HI HI", "?S1 58 BB"}));
    EXPECT_EQ(last.characters, "\n");
}

/// Whether the line is one the decoding pass takes as telemetry: written sure, with a tag.
bool SureTelemetry(const BeaconLine& line) {
    return IsBeaconDataLine(line.text) && line.text.size() > 1 && line.text[1] >= '0' &&
           line.text[1] <= '9';
}

TEST(BeaconPipelineTest, AQsoBesideTheBeaconStaysOnLinesOfItsOwn) {
    // A QSO 100-300 Hz away, as strong as the beacon or 6 dB stronger: the beacon's lines come
    // out sure and exact (one may be lost or cut where the decoder lost a character), no line
    // of the beacon's holds anything of the QSO, and the QSO is written as heard.
    for (const auto& [condition, seed] :
         {std::pair{PassCondition::Qrm, std::uint64_t{1}},
          std::pair{PassCondition::Qrm, std::uint64_t{2}},
          std::pair{PassCondition::StrongerQrm, std::uint64_t{3}}}) {
        std::mt19937_64 random(seed);
        const std::string beacon = RandomBeaconText(random, 6);
        const std::vector<std::string> sent = test::Lines(beacon);
        std::string error;
        const std::optional<std::vector<float>> samples =
            Render(DrawCondition(condition, AudioSource::OwnKeyer, beacon, 10, seed), {}, error);
        ASSERT_TRUE(samples) << error;
        const PipelineUpdate all = test::ReadThroughPipeline(*samples, 22050, 1 << 14);
        std::size_t sureAndExact = 0;
        std::string other;
        for (const BeaconLine& line : all.lines) {
            if (!line.beacon) {
                other += line.text + "\n";
                continue;
            }
            const std::string reading(BestReading(line.text));
            const bool exact = std::find(sent.begin(), sent.end(), reading) != sent.end();
            sureAndExact += exact && !line.doubtful() ? 1 : 0;
            EXPECT_TRUE(exact || line.doubtful()) << line.text;
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&reading](const std::string& s) {
                return EditDistance(s, reading) <= 2;
            })) << line.text;
        }
        EXPECT_GE(sureAndExact + 1, sent.size()) << "seed " << seed;
        EXPECT_NE(other.find(" DE "), std::string::npos) << "seed " << seed;
    }
}

TEST(BeaconPipelineTest, OrdinaryQsosGiveNoSureTelemetry) {
    const std::vector<AudioSource> sources =
        HaveProgram("ebook2cw") ? std::vector{AudioSource::OwnKeyer, AudioSource::Ebook2cw}
                                : std::vector{AudioSource::OwnKeyer};
    const std::filesystem::path scratch = test::ScratchFolder();
    for (const AudioSource source : sources) {
        std::string error;
        const std::optional<std::vector<float>> samples =
            Render(QsoRecording(source, 180, 10, 3), scratch, error);
        ASSERT_TRUE(samples) << error;
        const PipelineUpdate all = test::ReadThroughPipeline(*samples, 22050, 1 << 14);
        EXPECT_GT(all.characters.size(), 200u); // the QSOs were heard
        for (const BeaconLine& line : all.lines) {
            EXPECT_FALSE(SureTelemetry(line)) << line.text << ", heard as " << line.heard;
        }
    }
}

TEST(BeaconPipelineTest, TwoPassesInOneRecordingAreBothRead) {
    std::mt19937_64 random(8);
    const std::string first = RandomBeaconText(random, 4);
    const std::string second = RandomBeaconText(random, 4);
    std::string error;
    const std::optional<std::vector<float>> samples =
        Render(TwoPasses(AudioSource::OwnKeyer, first, second, 10, 4), {}, error);
    ASSERT_TRUE(samples) << error;
    const PipelineUpdate all = test::ReadThroughPipeline(*samples, 22050, 1 << 14);
    EXPECT_EQ(Texts(all.lines), test::Lines(first + second));
}

TEST(BeaconPipelineTest, PeakLevelOfEachTake) {
    const auto pipeline = MakePipeline(8000);
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipeline->take().peakDb, SilenceDb);
    pipeline->push(std::vector<float>(800, 0.0f));
    EXPECT_EQ(pipeline->take().peakDb, SilenceDb);
    std::vector<float> tone(800);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * 3.141592653589793 * 750 * i / 8000.0));
    }
    pipeline->push(tone);
    EXPECT_NEAR(pipeline->take().peakDb, 20 * std::log10(0.5), 0.05);
    // Each take starts again: the tone above is not the level of what follows.
    pipeline->push(std::vector<float>(800, -0.01f));
    EXPECT_NEAR(pipeline->take().peakDb, -40, 1e-3);
}

TEST(BeaconPipelineTest, KeepsABoundedSpectrumBetweenTakes) {
    const auto pipeline = MakePipeline(8000);
    ASSERT_TRUE(pipeline);
    pipeline->push(std::vector<float>(8000 * 10, 0.0f));
    const PipelineUpdate update = pipeline->take();
    EXPECT_EQ(update.spectrum.size(), BeaconPipeline::KeptSpectrumRows);
    ASSERT_FALSE(update.spectrum.empty());
    // The newest rows are kept: the last one is at most a row's hop before the end.
    EXPECT_GT(update.spectrum.back().time, 9.8);
    // Rows reach up to 3000 Hz.
    const SpectrumRow& row = update.spectrum.back();
    EXPECT_GE(static_cast<double>(row.power.size() - 1) * row.binHz, 3000);
}

TEST(BeaconPipelineTest, MakesNoSpectrumUnlessAskedTo) {
    const auto pipeline = MakePipeline(8000, 0);
    ASSERT_TRUE(pipeline);
    pipeline->push(std::vector<float>(8000 * 2, 0.0f));
    EXPECT_TRUE(pipeline->take().spectrum.empty());
}

TEST(BeaconPipelineTest, ToneSetByHandAndBack) {
    const GeneratorOptions options = Options(8000);
    const std::vector<float> samples = GenerateMorse(Beacon, options);
    const auto pipeline = MakePipeline(options.sampleRate);
    ASSERT_TRUE(pipeline);
    pipeline->setTone(750);
    pipeline->push(samples);
    const PipelineUpdate update = pipeline->take();
    EXPECT_TRUE(update.status.toneByHand);
    EXPECT_NEAR(update.status.toneHz, 750, 5);
    EXPECT_EQ(Texts(update.lines), test::Lines(Beacon));
    pipeline->setAutomaticTone();
    EXPECT_FALSE(pipeline->take().status.toneByHand);
}

TEST(BeaconPipelineTest, RefusesARateTheDecoderCannotTake) {
    std::string error;
    EXPECT_FALSE(BeaconPipeline::Create(4000, error));
    EXPECT_NE(error.find("4000 Hz"), std::string::npos) << error;
}

} // namespace
} // namespace quorvel::cw
