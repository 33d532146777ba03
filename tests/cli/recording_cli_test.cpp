#include "cli_test_support.h"
#include "morse_generator.h"
#include "portable_io.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using test::CommandRun;
using test::FileBytes;
using test::FormatArguments;
using test::RunCommand;

const std::string Samples = QUORVEL_SAMPLES_DIR;
const std::string SampleRecording = Samples + "/daughter-pass-audio.ogg";

/// A folder of the running test's own, emptied first.
std::filesystem::path Scratch() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvel-cli-tests" /
                                   (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

/// A clean, seeded recording of the text at 8 kHz.
std::vector<float> Keyed(const std::string& text) {
    cw::GeneratorOptions options;
    options.seed = 7;
    return cw::GenerateMorse(text, options);
}

// A recording is read wherever a log is, told apart by its content: named as a file, under a
// log's name, or on standard input. Its beacon text then goes the way a log's text goes.
TEST(RecordingCliTest, RecordingDecodesWhereverALogIsRead) {
    const std::string expectedText = FileBytes(Samples + "/daughter-pass-audio.txt");
    const std::string disguised = (Scratch() / "pass.txt").string();
    std::filesystem::copy_file(SampleRecording, disguised);
    const std::string audio = FileBytes(SampleRecording);
    for (const std::string_view format : {"--text", "--json", "--csv", ""}) {
        SCOPED_TRACE(format);
        const CommandRun expected = RunCommand(FormatArguments(format, "-"), expectedText);
        for (const std::string& file : {SampleRecording, disguised}) {
            const CommandRun run = RunCommand(FormatArguments(format, file));
            EXPECT_EQ(run.status, ExitSuccess) << run.err;
            EXPECT_EQ(run.out, expected.out) << file;
            EXPECT_EQ(run.err, "");
        }
        const CommandRun piped = RunCommand(FormatArguments(format), audio);
        EXPECT_EQ(piped.status, ExitSuccess) << piped.err;
        EXPECT_EQ(piped.out, expected.out);
    }
    EXPECT_EQ(RunCommand({"--text", SampleRecording}).out, expectedText);
}

// File names in any script reach the file as given: a log and a recording under each name read
// as under a plain one, and a missing file's name comes back unchanged in the message.
class FileNameTest : public testing::TestWithParam<std::string> {};

TEST_P(FileNameTest, NamesInAnyScriptReachTheFile) {
    const std::filesystem::path folder = Scratch();
    const std::string log = cw::PathText(folder / cw::PathFromUtf8(GetParam() + ".txt"));
    const std::string recording = cw::PathText(folder / cw::PathFromUtf8(GetParam() + ".ogg"));
    std::filesystem::copy_file(Samples + "/daughter-pass.txt", cw::PathFromUtf8(log));
    std::filesystem::copy_file(SampleRecording, cw::PathFromUtf8(recording));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(cw::PathText(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector{GetParam() + ".ogg", GetParam() + ".txt"}));

    const CommandRun decoded = RunCommand({"--json", log});
    EXPECT_EQ(decoded.err, "");
    EXPECT_EQ(decoded.out, RunCommand({"--json", Samples + "/daughter-pass.txt"}).out);
    const CommandRun recovered = RunCommand({"--text", recording});
    EXPECT_EQ(recovered.err, "");
    EXPECT_EQ(recovered.out, FileBytes(Samples + "/daughter-pass-audio.txt"));

    const std::string missing = cw::PathText(folder / cw::PathFromUtf8(GetParam() + "-2.txt"));
    EXPECT_EQ(RunCommand({missing}).err,
              "quorvel-decode: cannot read " + missing + ": No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(Scripts, FileNameTest,
                         testing::Values("pass", "Überflug-café", "пролёт", "衛星の通過",
                                         "🛰-pass"));

TEST(RecordingCliTest, CheckReadsTheRecoveredText) {
    const std::filesystem::path path = Scratch() / "cut.wav";
    // "S1 80 4" is cut short: the check finds it in the recovered text as in a typed one.
    ASSERT_EQ(cw::WriteRecording(path, Keyed("JJ2YPM S1 80 4"), 8000), "");
    const CommandRun run = RunCommand({"--check", path.string()});
    EXPECT_EQ(run.status, ExitFindings) << run.err;
    EXPECT_EQ(run.out, RunCommand({"--check"}, RunCommand({"--text", path.string()}).out).out);
    EXPECT_NE(run.out.find("cut short"), std::string::npos) << run.out;
}

TEST(RecordingCliTest, RecordingsThatFailSayWhy) {
    const std::filesystem::path folder = Scratch();
    const std::filesystem::path silence = folder / "silence.wav";
    ASSERT_EQ(cw::WriteRecording(silence, std::vector<float>(5 * 8000, 0.0f), 8000), "");
    const CommandRun quiet = RunCommand({"--csv", silence.string()});
    EXPECT_EQ(quiet.status, ExitUsage);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "quorvel-decode: " + silence.string() + ": no Morse signal found\n");

    const std::filesystem::path slow = folder / "slow.wav";
    ASSERT_EQ(cw::WriteRecording(slow, std::vector<float>(4000, 0.0f), 4000), "");
    const CommandRun refused = RunCommand({slow.string()});
    EXPECT_EQ(refused.status, ExitUsage);
    EXPECT_NE(refused.err.find("4000 Hz is not supported"), std::string::npos) << refused.err;

    // A recording cut off mid-pass: what was recovered before the cut is printed, and the cut
    // is reported as a failure.
    const std::filesystem::path whole = folder / "whole.wav";
    ASSERT_EQ(cw::WriteRecording(whole, Keyed("JJ2YPM S1 80 40 64 20 S2 BC 1E 85 AA"), 8000), "");
    std::string bytes = FileBytes(whole);
    bytes.resize(bytes.size() * 2 / 3);
    const std::filesystem::path cut = folder / "cut.wav";
    std::ofstream(cut, std::ios::binary) << bytes;
    const CommandRun truncated = RunCommand({"--text", cut.string()});
    EXPECT_EQ(truncated.status, ExitUsage);
    EXPECT_EQ(truncated.out, "JJ2YPM\nS1 80 40 64 20\n");
    EXPECT_NE(truncated.err.find("truncated"), std::string::npos) << truncated.err;
}

TEST(RecordingCliTest, ProgressOnlyOnATerminal) {
    const CommandRun quiet = RunCommand({"--text", SampleRecording});
    EXPECT_EQ(quiet.err, "");
    const CommandRun shown = RunCommand({"--text", SampleRecording}, "", Terminal{true});
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_NE(shown.err.find("\rquorvel-decode: decoding " + SampleRecording + ": 100%"),
              std::string::npos);
    // The line is cleared at the end, so nothing of it is left before what follows.
    EXPECT_TRUE(shown.err.ends_with("\r")) << shown.err;
    // A log is quick: no progress.
    EXPECT_EQ(RunCommand({Samples + "/daughter-pass.txt"}, "", Terminal{true}).err, "");
}

} // namespace
} // namespace quorvel
