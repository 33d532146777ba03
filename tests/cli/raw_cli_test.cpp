// Raw audio (--raw RATE) and the options around streams: bad uses, and the lines of a live
// stream timed by an injected clock.
#include "cli_test_support.h"
#include "keyed_times.h"
#include "log_lines.h"
#include "morse_generator.h"
#include "raw_pcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using test::CommandRun;
using test::RunCommand;

// An Ogg recording, which the cases below refuse when --raw is given.
const std::string SampleRecording = std::string(QUORVEL_SAMPLES_DIR) + "/daughter-pass-audio.ogg";
// Noon UTC on the day the --start-time case uses; the live run's clock always returns it.
const sys_seconds Noon = sys_days{2026y / 12 / 13} + 12h;

// Splits on \n, keeping a last piece that has no line end and adding no empty piece after a final
// one: for x\ny\n, at goes 0, 2, then 4, the size, giving x and y.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

/// The samples as raw signed 16-bit little-endian PCM.
std::string RawPcm(std::span<const float> samples) {
    std::string bytes;
    for (const float sample : samples) {
        // Clamps to -1..1, scales by 32767 and rounds half away from zero; the int16 to uint16
        // cast keeps the two's-complement bits, so -1.0 gives -32767, 0x8001, written 01 then 80,
        // low byte first, and 0.5 gives 16384.
        const auto value = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>(value >> 8));
    }
    return bytes;
}

struct BadRawUse {
    std::vector<std::string> arguments;
    std::string input;
    std::string message;
};

// Lets gtest name a failing case by its arguments, each followed by a space, instead of dumping
// the struct's bytes.
void PrintTo(const BadRawUse& use, std::ostream* out) {
    for (const std::string& argument : use.arguments) {
        *out << argument << ' ';
    }
}

// Shared start of every rate message; a case that gave a value adds , not 'value', so 7999,
// 192001, -8000 and a number past any int all get the same wording.
const std::string RateNeeded =
    "quorvel-decode: --raw needs the sample rate in Hz, a whole number from 8000 to 192000";

// clang-format off
const BadRawUse BadRawUses[] = {
    {{"--raw"}, "", RateNeeded + "\n"},
    {{"--raw", "fast"}, "", RateNeeded + ", not 'fast'\n"},
    {{"--raw", "48k"}, "", RateNeeded + ", not '48k'\n"},
    {{"--raw", "48000.5"}, "", RateNeeded + ", not '48000.5'\n"},
    {{"--raw", ""}, "", RateNeeded + ", not ''\n"},
    {{"--raw", "7999"}, "", RateNeeded + ", not '7999'\n"},
    {{"--raw=192001"}, "", RateNeeded + ", not '192001'\n"},
    {{"--raw", "-8000"}, "", RateNeeded + ", not '-8000'\n"},
    {{"--raw", "99999999999"}, "", RateNeeded + ", not '99999999999'\n"},
    {{"--raw", "8000", SampleRecording}, "",
     "quorvel-decode: " + SampleRecording + " is a recording, not raw audio: leave out --raw to "
     "decode it\n"},
    {{"--raw", "8000"}, "<recording>",
     "quorvel-decode: standard input: a recording, not raw audio: leave out --raw to decode it\n"},
    {{"--raw", "8000", "/nonexistent/pass.raw"}, "",
     "quorvel-decode: cannot read /nonexistent/pass.raw: No such file or directory\n"},
    {{"--raw", "8000", QUORVEL_SAMPLES_DIR}, "",
     "quorvel-decode: cannot read " QUORVEL_SAMPLES_DIR ": Is a directory\n"},
    {{"--raw", "8000", "--start-time", "yesterday"}, "",
     "quorvel-decode: --start-time needs a date and time in ISO 8601, such as "
     "2026-12-13T10:22:05Z, not 'yesterday'\n"},
};
// clang-format on

class BadRawUseTest : public testing::TestWithParam<BadRawUse> {};

TEST_P(BadRawUseTest, IsAUsageErrorWithNothingOnStandardOutput) {
    const BadRawUse& use = GetParam();
    // string_views into the parameter's strings, which stay alive for the whole test.
    const std::vector<std::string_view> arguments(use.arguments.begin(), use.arguments.end());
    const CommandRun run = RunCommand(
        arguments, use.input == "<recording>" ? test::FileBytes(SampleRecording) : use.input);
    // Each bad use, a recording with --raw and a bad --start-time included, exits with ExitUsage
    // before writing to standard output.
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, use.message);
}

INSTANTIATE_TEST_SUITE_P(Uses, BadRawUseTest, testing::ValuesIn(BadRawUses));

// Noise without a beacon prints nothing; at its end the stream says there was no signal.
TEST(RawCliTest, NoiseAloneSaysNoMorseSignalFound) {
    // 8000 × 20 = 160,000 samples, twenty seconds at 8000 Hz, of noise only.
    std::vector<float> noise(8000 * 20, 0.0f);
    cw::AddNoise(noise, 8000, 0.3, 0, 5);
    const CommandRun run = RunCommand({"--raw", "8000", "--text"}, RawPcm(noise));
    // A stream with no Morse signal ends with ExitUsage and one message naming standard input.
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quorvel-decode: standard input: no Morse signal found\n");
}

// A live stream's line is timed by the clock when its block arrived, less the audio that came
// after its last mark; the same audio from a file is timed by its offset, or from the start
// given.
TEST(RawCliTest, LiveLinesAreTimedByTheClockAndFilesByTheirStart) {
    cw::GeneratorOptions options;
    options.wpm = 24;
    options.toneHz = 640;
    options.seed = 11;
    options.noise = true;
    options.snrDb = 6;
    // Fixed options and seed, so the same audio, noise included, comes out on every run.
    const std::vector<float> samples = cw::GenerateMorse("JJ2YPL\nM4 005 02C\n", options);
    const std::string raw = RawPcm(samples);
    // One block: the whole stream arrives at noon.
    ASSERT_LT(raw.size(), std::size_t{1} << 18);
    // Audio length in seconds: sample count over the generator's sample rate.
    const double length = static_cast<double>(samples.size()) / options.sampleRate;

    Surroundings fixed;
    // The clock always answers noon, so the whole single-block stream is taken to arrive then.
    fixed.wallClock = [] { return system_clock::time_point(Noon); };
    const CommandRun live = RunCommand({"--raw", "8000", "--text"}, raw, fixed);
    EXPECT_EQ(live.status, ExitSuccess) << live.err;
    const std::vector<std::string> lines = Lines(live.out);
    // One time line, then the two beacon lines, which share it.
    ASSERT_EQ(lines.size(), 3u) << live.out;
    EXPECT_EQ(lines[1], "JJ2YPL");
    EXPECT_EQ(lines[2], "M4 005 02C");
    const std::optional<ReceptionTime> time = ReadTimeLine(lines[0]);
    ASSERT_TRUE(time) << lines[0];
    EXPECT_EQ(time->kind, ReceptionTime::Kind::Utc);
    // Where the last mark of the first line, JJ2YPL, ends, in seconds from the audio's start.
    const double lastMark = test::LastMarkEnds("JJ2YPL\n", options).front();
    // Arrival minus the whole audio length is the stream's start, and adding the last mark's end
    // times the line: with 10 s of audio and a last mark at 4 s, the line is 6 s before noon; 1 s
    // either way passes.
    const double expected =
        static_cast<double>(Noon.time_since_epoch().count()) - length + lastMark;
    EXPECT_NEAR(static_cast<double>(time->seconds.count()), expected, 1.0);

    // The same audio as a file is timed by its offset from the file's start rather than by the
    // clock; the offset is lastMark cut down to whole seconds.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "quorvel-raw-test.raw";
    std::ofstream(path, std::ios::binary) << raw;
    const CommandRun file = RunCommand({"--raw", "8000", "--text", path.string()}, "", fixed);
    EXPECT_EQ(file.out, TimeLine(ReceptionTime::Offset(seconds{static_cast<int>(lastMark)})) +
                            "\nJJ2YPL\nM4 005 02C\n");
    // Equals forms of both options; 09:00 at +01:00 is 08:00 UTC, so the line's time is 8 h into
    // the day plus lastMark's whole seconds.
    const CommandRun started = RunCommand(
        {"--raw=8000", "--text", "--start-time=2026-12-13T09:00:00+01:00", path.string()}, "",
        fixed);
    EXPECT_EQ(started.out, TimeLine(ReceptionTime::Utc(sys_days{2026y / 12 / 13} + 8h +
                                                       seconds{static_cast<int>(lastMark)})) +
                               "\nJJ2YPL\nM4 005 02C\n");
    // The file has a fixed name in the shared temporary folder, so it is removed once the runs are
    // done.
    std::filesystem::remove(path);
}

} // namespace
} // namespace quorvel
