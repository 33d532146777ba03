// The pass audio kept beside the journal: where it starts, its name and date, what it holds, a
// name already taken and a folder that cannot be written.
#include "pass_recording.h"

#include "recording.h"
#include "recording_date.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono;
using test::RecordingDate;
using test::ScratchFolder;

constexpr double Rate = 8000;

/// 2026-12-13T10:22:04Z and milliseconds after it.
system_clock::time_point At(int milliseconds) {
    return sys_days{year{2026} / 12 / 13} + hours{10} + minutes{22} + seconds{4} +
           std::chrono::milliseconds{milliseconds};
}

/// A ramp, so that where the recording starts shows in its first sample.
std::vector<float> Ramp(std::size_t count, std::size_t from = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(from + i) / 32768.0f;
    }
    return samples;
}

std::vector<float> SamplesOf(const std::filesystem::path& path) {
    std::string error;
    const auto reader = cw::RecordingReader::Open(path, error);
    EXPECT_TRUE(reader) << error;
    std::vector<float> all;
    std::vector<float> block(4096);
    while (reader) {
        const std::size_t got = reader->read(block);
        if (got == 0) {
            break;
        }
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return all;
}

TEST(PassRecording, StartsAtTheFirstWholeSecondAndIsDatedByIt) {
    const std::filesystem::path folder = ScratchFolder() / "received";
    PassRecording recording(folder, Rate);
    std::string error;
    // 0.5 s from 10:22:04.100: the whole second is not reached yet, nothing is made.
    ASSERT_TRUE(recording.push(Ramp(4000), At(100), error)) << error;
    EXPECT_TRUE(recording.path().empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
    // 0.5 s from 10:22:04.750: 10:22:05 is its 2000th sample.
    ASSERT_TRUE(recording.push(Ramp(4000), At(750), error)) << error;
    ASSERT_TRUE(recording.push(Ramp(4000, 4000), At(1250), error)) << error;
    ASSERT_TRUE(recording.finish(error)) << error;

    EXPECT_EQ(recording.path(), folder / "pass_2026-12-13T10-22-05.flac");
    EXPECT_EQ(RecordingDate(recording.path()), "2026-12-13T10:22:05Z");
    const std::vector<float> samples = SamplesOf(recording.path());
    ASSERT_EQ(samples.size(), 6000u);
    EXPECT_EQ(samples.front(), 2000 / 32768.0f);
    EXPECT_EQ(samples.back(), 7999 / 32768.0f);
}

TEST(PassRecording, ANameTakenGetsANumber) {
    const std::filesystem::path folder = ScratchFolder();
    std::ofstream(folder / "pass_2026-12-13T10-22-05.flac") << "an earlier pass";
    PassRecording recording(folder, Rate);
    std::string error;
    ASSERT_TRUE(recording.push(Ramp(8000), At(500), error)) << error;
    ASSERT_TRUE(recording.finish(error)) << error;
    EXPECT_EQ(recording.path(), folder / "pass_2026-12-13T10-22-05_2.flac");
    EXPECT_EQ(SamplesOf(recording.path()).size(), 4000u);
}

TEST(PassRecording, SaysWhyItCannotRecord) {
    const std::filesystem::path blocked = ScratchFolder() / "received";
    std::ofstream(blocked) << "not a folder";
    PassRecording recording(blocked, Rate);
    std::string error;
    EXPECT_FALSE(recording.push(Ramp(8000), At(500), error));
    EXPECT_NE(error.find("received"), std::string::npos) << error;
    // Once failed, it records nothing more and says nothing more.
    std::string again;
    EXPECT_FALSE(recording.push(Ramp(8000), At(1500), again));
    EXPECT_EQ(again, "");
}

} // namespace
} // namespace quorvel
