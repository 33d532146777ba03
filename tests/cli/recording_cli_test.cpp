#include "channel_map.h"
#include "cli_test_support.h"
#include "keyed_times.h"
#include "log_lines.h"
#include "morse_generator.h"
#include "portable_io.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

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

/// The output as a log of the same text gives it: --csv from audio writes each record as its
/// line is decoded, so its rows come in the order of the lines, a log's kind by kind.
std::string AsFromLog(std::string_view format, std::string out) {
    if (format != "--csv") {
        return out;
    }
    std::vector<std::string> rows;
    for (std::size_t at = out.find('\n') + 1; at < out.size();) {
        const std::size_t end = out.find('\n', at) + 1;
        rows.push_back(out.substr(at, end - at));
        at = end;
    }
    // Kind by kind in the table's order, frame by frame, channel by channel.
    const auto key = [](const std::string& row) {
        const auto kind =
            std::find_if(FrameKinds.begin(), FrameKinds.end(), [&row](const FrameKind& k) {
                return row.starts_with(std::string(k.tag) + ',');
            });
        std::istringstream fields(row.substr(row.find(',') + 1));
        int frame = 0;
        int channel = 0;
        char comma = 0;
        fields >> frame >> comma >> channel;
        return std::tuple(kind - FrameKinds.begin(), frame, channel);
    };
    std::stable_sort(rows.begin(), rows.end(), [&key](const std::string& a, const std::string& b) {
        return key(a) < key(b);
    });
    std::string sorted = out.substr(0, out.find('\n') + 1);
    for (const std::string& row : rows) {
        sorted += row;
    }
    return sorted;
}

// A recording is read wherever a log is, told apart by its content: named as a file, under a
// log's name, or on standard input. Its beacon text then goes the way a log's text goes.
TEST(RecordingCliTest, RecordingDecodesWhereverALogIsRead) {
    const std::string expectedText = FileBytes(Samples + "/daughter-pass-audio.txt");
    const std::string disguised = (Scratch() / "pass.txt").string();
    std::filesystem::copy_file(SampleRecording, disguised);
    const std::string audio = FileBytes(SampleRecording);
    Surroundings arriving;
    arriving.wallClock = [] { return std::chrono::sys_days{2026y / 12 / 13} + 10h + 22min; };
    std::string pipedText = expectedText;
    pipedText.replace(0, pipedText.find('\n'), "# 2026-12-13T10:22:06Z");
    for (const std::string_view format : {"--text", "--json", "--csv", ""}) {
        SCOPED_TRACE(format);
        const CommandRun expected = RunCommand(FormatArguments(format, "-"), expectedText);
        for (const std::string& file : {SampleRecording, disguised}) {
            const CommandRun run = RunCommand(FormatArguments(format, file));
            EXPECT_EQ(run.status, ExitSuccess) << run.err;
            EXPECT_EQ(AsFromLog(format, run.out), expected.out) << file;
            EXPECT_EQ(run.err, "");
        }
        // Piped in, the recording is a stream: its start is when it began to arrive.
        const CommandRun piped = RunCommand(FormatArguments(format), audio, arriving);
        EXPECT_EQ(piped.status, ExitSuccess) << piped.err;
        EXPECT_EQ(AsFromLog(format, piped.out),
                  RunCommand(FormatArguments(format, "-"), pipedText).out);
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

// A pass with two beacon cycles 40 s apart, from a recording whose start is given: every frame
// carries the time of its cycle's time line, within a second of when that line was received,
// in the text, the CSV, the JSON and the report alike.
TEST(RecordingCliTest, FramesCarryTheirTimesInEveryOutput) {
    cw::GeneratorOptions options;
    options.wpm = 21;
    options.toneHz = 905;
    options.noise = true;
    options.snrDb = 4;
    options.seed = 41;
    const test::PassWithGap pass =
        test::KeyWithGap("JJ2YPM\nS1 80 40 64 20\n", "S2 BC 1E 85 AA\n", 40, options);
    const std::filesystem::path path = Scratch() / "pass.wav";
    ASSERT_EQ(cw::WriteRecording(path, pass.samples, options.sampleRate), "");
    const std::chrono::sys_seconds start = std::chrono::sys_days{2026y / 12 / 13} + 10h + 22min;
    // The S1 frame has the callsign's time, the S2 frame its own after the long gap.
    const std::vector<std::pair<std::string, double>> truth{{"S1", pass.lastMarkEnds[0]},
                                                            {"S2", pass.lastMarkEnds[2]}};
    const auto expectNear = [&start](std::string_view text, double seconds) {
        const std::optional<std::chrono::sys_seconds> time = ReadUtcTime(text);
        ASSERT_TRUE(time) << text;
        EXPECT_NEAR(static_cast<double>((*time - start).count()), seconds, 1.0) << text;
    };
    const std::string file = path.string();
    const auto run = [&file](std::string_view format) {
        std::vector<std::string_view> arguments = FormatArguments(format, file);
        arguments.insert(arguments.begin(), {"--start-time", "2026-12-13T11:22:00+01:00"});
        const CommandRun command = RunCommand(arguments);
        EXPECT_EQ(command.status, ExitSuccess) << command.err;
        return command.out;
    };

    std::vector<std::string> timeLines;
    std::istringstream text(run("--text"));
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("# ")) {
            timeLines.push_back(line.substr(2));
        }
    }
    ASSERT_EQ(timeLines.size(), 2u);
    expectNear(timeLines[0], truth[0].second);
    expectNear(timeLines[1], truth[1].second);

    std::istringstream csv(run("--csv"));
    int rows = 0;
    for (std::string row; std::getline(csv, row);) {
        for (const auto& [kind, seconds] : truth) {
            if (row.starts_with(kind + ",1,")) {
                expectNear(row.substr(row.rfind(',') + 1), seconds);
                ++rows;
            }
        }
    }
    EXPECT_EQ(rows, 8);

    const std::string json = run("--json");
    for (const auto& [kind, seconds] : truth) {
        const std::string times = "\"" + kind + "\": [\"";
        const std::size_t at = json.find(times, json.find("\"times\""));
        ASSERT_NE(at, std::string::npos) << json;
        expectNear(json.substr(at + times.size(), 20), seconds);
    }

    const std::string report = run("");
    for (const std::string& time : timeLines) {
        EXPECT_NE(report.find(time), std::string::npos) << report;
    }
}

TEST(RecordingCliTest, CheckReadsTheRecoveredText) {
    const std::filesystem::path path = Scratch() / "cut.wav";
    // "S1 80 4" is cut short: the recovered line is doubtful, and the check finds what it lacks
    // as in a typed one. Checking the recording, it also knows why the line is doubtful; the
    // same text typed in is explained in general.
    ASSERT_EQ(cw::WriteRecording(path, Keyed("JJ2YPM S1 80 4"), 8000), "");
    // Line 1 is the time line of the first line, an offset into the recording.
    const std::string text = RunCommand({"--text", path.string()}).out;
    EXPECT_TRUE(text.starts_with("# +00:00:")) << text;
    EXPECT_TRUE(text.ends_with("\nJJ2YPM\n?S1 80 4\n")) << text;
    const CommandRun run = RunCommand({"--check", path.string()});
    EXPECT_EQ(run.status, ExitFindings) << run.err;
    EXPECT_EQ(run.out, "3:1: doubtful line: characters of it were lost; check it, then remove "
                       "the ? once checked\n"
                       "3:8: S1 field 2 (GPS Data X) is cut short: 1 of 2 digits\n");
    const std::string typed = RunCommand({"--check"}, text).out;
    EXPECT_NE(typed.find("3:1: doubtful line: the Morse decoder's best reading"), std::string::npos)
        << typed;
    EXPECT_NE(typed.find("3:8: S1 field 2 (GPS Data X) is cut short"), std::string::npos) << typed;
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
    const std::string wholeText = RunCommand({"--text", whole.string()}).out;
    // The time line, JJ2YPM and the S1 line.
    EXPECT_EQ(truncated.out, wholeText.substr(0, wholeText.find("S2")));
    EXPECT_NE(truncated.out.find("\nS1 80 40 64 20\n"), std::string::npos) << truncated.out;
    EXPECT_NE(truncated.err.find("truncated"), std::string::npos) << truncated.err;
}

TEST(RecordingCliTest, ProgressOnlyOnATerminal) {
    const CommandRun quiet = RunCommand({"--text", SampleRecording});
    EXPECT_EQ(quiet.err, "");
    const CommandRun shown = RunCommand({"--text", SampleRecording}, "", Surroundings{true});
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_NE(shown.err.find("\rquorvel-decode: decoding " + SampleRecording + ": 100%"),
              std::string::npos);
    // The line is cleared at the end, so nothing of it is left before what follows.
    EXPECT_TRUE(shown.err.ends_with("\r")) << shown.err;
    // A log is quick: no progress.
    EXPECT_EQ(RunCommand({Samples + "/daughter-pass.txt"}, "", Surroundings{true}).err, "");
}

} // namespace
} // namespace quorvel
