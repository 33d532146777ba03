#include "cw_test_support.h"
#include "decode_recording.h"
#include "morse_generator.h"
#include "recording.h"
#include "sound_file.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::cw {
namespace {

using test::Lines;
using test::ScratchFolder;

std::vector<float> Beacon(double rate = 8000, double snrDb = 0) {
    GeneratorOptions options;
    options.sampleRate = rate;
    options.noise = true;
    options.snrDb = snrDb;
    return GenerateMorse(test::DaughterBeacon, options);
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(Recording, EachFormatDecodes) {
    const std::filesystem::path folder = ScratchFolder();
    const std::vector<float> samples = Beacon();
    for (const char* name : {"pass.wav", "pass.flac", "pass.ogg", "pass.opus", "pass.mp3"}) {
        const std::filesystem::path path = folder / name;
        ASSERT_EQ(WriteRecording(path, samples, 8000), "") << name;
        EXPECT_TRUE(IsRecording(path)) << name;
        const RecoveredText text = DecodeRecording(path);
        EXPECT_EQ(text.outcome, RecoveredText::Outcome::Decoded) << name << ": " << text.message;
        EXPECT_EQ(text.lines, Lines(test::DaughterBeacon)) << name;
    }
}

TEST(Recording, SampleRecordingGivesItsText) {
    const std::filesystem::path samples = QUORVEL_SAMPLES_DIR;
    const RecoveredText text = DecodeRecording(samples / "daughter-pass-audio.ogg");
    EXPECT_EQ(text.outcome, RecoveredText::Outcome::Decoded) << text.message;
    EXPECT_EQ(text.lines, Lines(ReadText(samples / "daughter-pass-audio.txt")));
    EXPECT_FALSE(IsRecording(samples / "daughter-pass.txt"));
}

TEST(Recording, StereoIsMixedDown) {
    const std::filesystem::path path = ScratchFolder() / "stereo.wav";
    const std::vector<float> mono = Beacon(11025);
    std::vector<float> stereo;
    for (const float x : mono) {
        stereo.push_back(x);        // the receiver's audio on the left
        stereo.push_back(0.3f * x); // and quieter on the right
    }
    SF_INFO info{};
    info.samplerate = 11025;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = detail::OpenSoundFile(path, SFM_WRITE, info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, stereo.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(file);

    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->channels(), 2);
    std::vector<float> block(1000);
    ASSERT_EQ(reader->read(block), 1000u);
    EXPECT_NEAR(block[500], 0.65f * mono[500], 1e-6);
    EXPECT_EQ(DecodeRecording(path).lines, Lines(test::DaughterBeacon));
}

struct BadFile {
    const char* name;
    /// Makes the file in the folder and returns its path.
    std::filesystem::path (*make)(const std::filesystem::path& folder);
    const char* reason; ///< the start of the reason
};

std::filesystem::path Written(const std::filesystem::path& path, std::span<const float> samples,
                              double rate) {
    EXPECT_EQ(WriteRecording(path, samples, rate), "");
    return path;
}

// clang-format off
const BadFile BadFiles[] = {
    {"text log", [](const std::filesystem::path& folder) {
         const std::filesystem::path path = folder / "log.wav";
         std::ofstream(path) << "JJ2YPM\nS1 80 40 64 20\n";
         return path;
     }, "not a recording ("},
    {"zero bytes", [](const std::filesystem::path& folder) {
         const std::filesystem::path path = folder / "zero.ogg";
         std::ofstream{path};
         return path;
     }, "not a recording ("},
    {"no samples", [](const std::filesystem::path& folder) {
         return Written(folder / "empty.wav", {}, 8000);
     }, "empty recording (no samples)"},
    {"truncated", [](const std::filesystem::path& folder) {
         const std::filesystem::path path = Written(folder / "cut.wav", Beacon(), 8000);
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         return path;
     }, "truncated recording: "},
    {"silence", [](const std::filesystem::path& folder) {
         return Written(folder / "silence.flac", std::vector<float>(80000, 0.0f), 8000);
     }, "no Morse signal found"},
    {"pure noise", [](const std::filesystem::path& folder) {
         std::vector<float> noise(8000 * 30, 0.0f);
         AddNoise(noise, 8000, 0.5, 0, 3);
         return Written(folder / "noise.flac", noise, 8000);
     }, "no Morse signal found"},
    {"rate too low", [](const std::filesystem::path& folder) {
         return Written(folder / "slow.wav", std::vector<float>(4000, 0.1f), 4000);
     }, "sample rate 4000 Hz is not supported (8000 to 192000 Hz)"},
    {"missing", [](const std::filesystem::path& folder) { return folder / "absent.ogg"; },
     "no such file"},
    {"folder", [](const std::filesystem::path& folder) { return folder; },
     "a folder, not a recording"},
};
// clang-format on

void PrintTo(const BadFile& file, std::ostream* out) {
    *out << file.name;
}

class BadFileTest : public testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, FailsWithTheReason) {
    const std::filesystem::path path = GetParam().make(ScratchFolder());
    const RecoveredText text = DecodeRecording(path);
    EXPECT_EQ(text.outcome, RecoveredText::Outcome::Failed) << GetParam().name;
    EXPECT_TRUE(text.reason.starts_with(GetParam().reason))
        << GetParam().name << ": " << text.reason;
    EXPECT_EQ(text.message, PathText(path) + ": " + text.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFileTest, testing::ValuesIn(BadFiles));

TEST(Recording, NoiseAndSilenceSayExactlyNoMorseSignalFound) {
    const std::filesystem::path path =
        Written(ScratchFolder() / "line in.wav", std::vector<float>(80000, 0.0f), 8000);
    const RecoveredText text = DecodeRecording(path);
    EXPECT_EQ(text.reason, "no Morse signal found");
    EXPECT_EQ(text.message, PathText(path) + ": no Morse signal found");
}

TEST(Recording, ProgressRunsToTheEndAndCancelStopsAtOnce) {
    const std::filesystem::path path = Written(ScratchFolder() / "long.wav", Beacon(48000), 48000);
    std::vector<double> fractions;
    const RecoveredText done = DecodeRecording(path, [&](double fraction) {
        fractions.push_back(fraction);
        return true;
    });
    EXPECT_EQ(done.outcome, RecoveredText::Outcome::Decoded);
    ASSERT_GT(fractions.size(), 5u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    int calls = 0;
    const RecoveredText cancelled = DecodeRecording(path, [&](double) {
        ++calls;
        return calls < 3;
    });
    EXPECT_EQ(cancelled.outcome, RecoveredText::Outcome::Cancelled);
    EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace quorvel::cw
