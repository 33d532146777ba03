/*
 * Runs the command-line decoder in-process through RunCommand, feeding beacon text on standard
 * input or naming sample files, then checks its standard output, standard error and exit status.
 * The cases cover the JSON, CSV, report, --check and --text outputs, line ends and a byte order
 * mark, time lines, invalid UTF-8, usage errors, help and version. WholeTextRun builds the
 * expected output by decoding all the bytes at once and handing the result to the same writers, so
 * the streaming path is held to what the whole-text pass prints, byte for byte.
 */
#include "cli.h"
#include "cli_test_support.h"

#include "output.h"
#include "whole_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using test::CommandRun;
using test::FileBytes;
using test::FormatArguments;
using test::RunCommand;

// Path fixed at build time; file tests read samples from it, and an error case below names it as a
// directory that cannot be read.
const std::string Samples = QUORVEL_SAMPLES_DIR;
// CRLF line ends, lowercase hex and a lowercase kind: the JSON below shows 1a3 and 0ff as 419 and
// 255 and files the s1 line under S1.
const std::string Example = "JJ2YPM\r\nM2 1a3 0ff\r\ns1 80 40 64 20\r\n";

TEST(CliTest, JsonHasTheDocumentedShapeAndEveryBit) {
    const CommandRun run = RunCommand({"--json"}, Example);
    EXPECT_EQ(run.status, ExitSuccess);
    // Counts, records and times each list the five kinds in the same order, empty kinds included,
    // and a record with no time line before it gets null.
    const std::string expected =
        R"json({"header": "JJ2YPM (STARS-Me DAUGHTER)", "counts": {"M2": 1, "S1": 1, "M4": 0, "S2": 0, "M6": 0}, "records": {"M2": [[419, 255, 0, 0]], "S1": [[2.5, 1.31072, 2.048, 0.65536]], "M4": [], "S2": [], "M6": []}, "times": {"M2": [null], "S1": [null], "M4": [], "S2": [], "M6": []}})json";
    EXPECT_EQ(run.out, expected + "\n");
    // With no header line and only two fields given, the S2 record still has four values, the
    // missing two shown as 0.
    EXPECT_NE(RunCommand({"--json"}, "S2 FF FF").out.find("[[9.9609375, 7546.164772727272, 0, 0]]"),
              std::string::npos);
}

TEST(CliTest, EveryLineEndDecodesTheSame) {
    // Each variant below must give the byte-identical JSON of the CRLF Example.
    const std::string expected = RunCommand({"--json"}, Example).out;
    EXPECT_EQ(RunCommand({"--json"}, "JJ2YPM\nM2 1a3 0ff\ns1 80 40 64 20\n").out, expected);
    // Bare CR line ends, and no line end after the last line.
    EXPECT_EQ(RunCommand({"--json"}, "JJ2YPM\rM2 1a3 0ff\rs1 80 40 64 20").out, expected);
    // A UTF-8 byte order mark and mixed line ends, with - naming standard input explicitly.
    EXPECT_EQ(RunCommand({"--json", "-"}, "\xEF\xBB\xBFJJ2YPM\nM2 1a3 0ff\r\ns1 80 40 64 20").out,
              expected);
}

TEST(CliTest, CsvListsShownChannelsOfStoredRecords) {
    const CommandRun run = RunCommand({"--csv"}, "JJ2YPL\nM2 1A3 0FF\nS2 80 FF 80 80\n");
    // The header line gives no row; each stored record gives one row per shown channel, and
    // time_utc stays empty without a time line. CSV writes 7546.16477272727 where the JSON test
    // writes 7546.164772727272.
    EXPECT_EQ(run.out, "kind,frame,channel,caption,unit,value,time_utc\n"
                       "M2,1,0,Satellite Time,,419,\n"
                       "M2,1,1,Satellite Time,,255,\n"
                       "S2,1,10,Total Voltage,V,5,\n"
                       "S2,1,11,Total Current,mA,7546.16477272727,\n"
                       "S2,1,12,Sub CPU Voltage,V,5,\n"
                       "S2,1,13,Li-Ion Bat Voltage,V,2.5,\n");
}

// A log keeps its time lines through --text, and each frame gets the time of the nearest one
// before it in CSV and JSON, also when the text comes back in.
TEST(CliTest, TimeLinesGiveEachFrameItsTime) {
    // Two time lines: the first comes before the first S1 and S2 frames, the second before the
    // second S1 frame.
    const std::string log = "# 2026-12-13T10:22:05Z\nJJ2YPM\nS1 80 40 64 20\nS2 80 FF 80 80\n"
                            "# 2026-12-13T10:23:40Z\nS1 81 40 64 20\n";
    const CommandRun text = RunCommand({"--text"}, log);
    EXPECT_EQ(text.out, log);
    // The same checks run on the original log and on what --text printed, so the round trip must
    // lose no time.
    for (const std::string& input : {log, text.out}) {
        const CommandRun csv = RunCommand({"--csv"}, input);
        // Hex 80 (128) and 81 (129) give RSSI 2.5 and 2.51953125; the second S1 is frame 2
        // although an S2 line lies between, so frames are numbered per kind.
        EXPECT_NE(csv.out.find("S1,1,3,RSSI,,2.5,2026-12-13T10:22:05Z\n"), std::string::npos);
        EXPECT_NE(csv.out.find("S1,2,3,RSSI,,2.51953125,2026-12-13T10:23:40Z\n"),
                  std::string::npos);
        EXPECT_NE(csv.out.find("S2,1,13,Li-Ion Bat Voltage,V,2.5,2026-12-13T10:22:05Z\n"),
                  std::string::npos);
        // M2 and M4 have empty time lists because they have no records, and S2 has one time for
        // its one frame.
        EXPECT_NE(
            RunCommand({"--json"}, input)
                .out.find(R"("times": {"M2": [], "S1": ["2026-12-13T10:22:05Z", )"
                          R"("2026-12-13T10:23:40Z"], "M4": [], "S2": ["2026-12-13T10:22:05Z"], )"
                          R"("M6": []})"),
            std::string::npos);
    }
}

TEST(CliTest, ReportShowsUnitCountsAndBoxForms) {
    const CommandRun run = RunCommand({Samples + "/daughter-pass.txt"});
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_TRUE(run.err.empty());
    EXPECT_NE(run.out.find("Sending unit: JJ2YPM (STARS-Me DAUGHTER)\n"), std::string::npos);
    EXPECT_NE(run.out.find("Lines: M2 0, S1 10, M4 0, S2 10, M6 0\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nFrame 10\n"), std::string::npos);
    // The report on failure is streamed out so the whole box form can be read.
    EXPECT_NE(run.out.find("S2  Total Voltage       7.34 V\n"), std::string::npos) << run.out;
}

TEST(CliTest, ReportNamesKindsBeyondTheTable) {
    std::string log;
    // 101 S2 lines with no header: one more than the 100 frames shown, so the report names the
    // kind with its line count and has no Frame 101.
    for (int i = 0; i < 101; ++i) {
        log += "S2 80 80 80 80\n";
    }
    const CommandRun run = RunCommand({}, log);
    EXPECT_NE(run.out.find("S2: 101 lines, frames after 100 not shown\n"), std::string::npos);
    EXPECT_EQ(run.out.find("Frame 101"), std::string::npos);
}

struct ErrorCase {
    std::vector<std::string_view> arguments;
    std::string message;
};

class CliErrorTest : public testing::TestWithParam<ErrorCase> {};

// Every case gets Example on standard input yet must leave standard output empty, exit with
// ExitUsage and write exactly one prefixed line to standard error; the missing file and directory
// cases carry the system's error text.
TEST_P(CliErrorTest, FailsWithOneLineAndNothingOnStandardOutput) {
    const CommandRun run = RunCommand(GetParam().arguments, Example);
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliErrorTest,
    testing::Values(
        ErrorCase{{"--yaml"}, "quorvel-decode: unknown option --yaml (see --help)\n"},
        ErrorCase{{"--json", "--csv"},
                  "quorvel-decode: only one of --json, --csv, --check and --text can be given\n"},
        ErrorCase{{"/nonexistent/log.txt"},
                  "quorvel-decode: cannot read /nonexistent/log.txt: No such file or directory\n"},
        ErrorCase{{QUORVEL_SAMPLES_DIR},
                  "quorvel-decode: cannot read " QUORVEL_SAMPLES_DIR ": Is a directory\n"},
        ErrorCase{{"a.txt", "b.txt"},
                  "quorvel-decode: more than one file given: a.txt and b.txt\n"}));

TEST(CliTest, CheckListsFindingsAndExitsOneWhenThereAreAny) {
    const CommandRun noisy = RunCommand({"--check", Samples + "/noisy-copy.txt"});
    EXPECT_EQ(noisy.status, ExitFindings);
    EXPECT_TRUE(noisy.out.starts_with(
        "3:14: S1 field 4 (GPS Data Z): 'O' is not a hexadecimal digit (a letter O for a zero?)\n"))
        << noisy.out;

    // HI HI is not a beacon line and gives no finding; with none, --check prints nothing and exits
    // with ExitSuccess.
    const CommandRun clean = RunCommand({"--check"}, "JJ2YPM\nS1 80 40 64 20\nHI HI\n");
    EXPECT_EQ(clean.status, ExitSuccess);
    EXPECT_EQ(clean.out, "");

    // lines are numbered as an editor numbers them, whatever the line ends
    EXPECT_EQ(RunCommand({"--check"}, "HI\rHI\nS1 8").out,
              "3:4: S1 field 1 (RSSI) is cut short: 1 of 2 digits\n");
}

/// What the decoder printed when it read the whole input before decoding it.
CommandRun WholeTextRun(std::string_view format, std::string_view bytes) {
    // Decodes all of bytes in one pass, then prints findings or state with the same writers and
    // line:column format the command uses; err stays empty, as callers compare only out and
    // status.
    const test::WholeTextResult whole = test::DecodeWholeText(bytes);
    std::ostringstream out;
    if (format == "--check") {
        for (const LineFinding& finding : whole.findings) {
            out << finding.line << ':' << finding.column << ": " << finding.message << '\n';
        }
        // Any finding gives ExitFindings, matching the command's --check.
        return {whole.findings.empty() ? ExitSuccess : ExitFindings, out.str(), {}};
    }
    if (format == "--csv") {
        WriteCsv(whole.state, out);
    } else if (format == "--json") {
        WriteJson(whole.state, out);
    } else {
        // An empty format falls through to the report, as FormatArguments passes no option for it.
        WriteReport(whole.state, out);
    }
    return {ExitSuccess, out.str(), {}};
}

// Every output, byte for byte, on the samples (read as files) and on a generated corpus of
// several blocks (read from standard input) with non-ASCII text, invalid UTF-8, every line
// break and lines longer than a block.
TEST(CliTest, StreamingPrintsWhatTheWholeTextPassPrinted) {
    // 3 << 20 is 3,145,728 bytes of generated text.
    const std::string corpus = test::GeneratedCorpus(3 << 20, 73);
    for (const std::string_view format : {"", "--csv", "--json", "--check"}) {
        SCOPED_TRACE(format);
        for (const char* sample : {"mother-pass.txt", "daughter-pass.txt", "noisy-copy.txt"}) {
            const std::string path = Samples + "/" + sample;
            // Samples are named on the command line, while the corpus below goes through standard
            // input, so both input kinds are compared.
            const CommandRun run = RunCommand(FormatArguments(format, path));
            const CommandRun expected = WholeTextRun(format, FileBytes(path));
            EXPECT_EQ(run.out, expected.out) << sample;
            EXPECT_EQ(run.status, expected.status) << sample;
        }
        const CommandRun run = RunCommand(FormatArguments(format), corpus);
        const CommandRun expected = WholeTextRun(format, corpus);
        // EXPECT_TRUE on the comparison keeps a failure from printing both multi-megabyte outputs,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(run.out == expected.out);
        EXPECT_EQ(run.status, expected.status);
    }
}

TEST(CliTest, InvalidUtf8IsReadAsReplacementCharactersWithANotice) {
    const std::string log = "JJ2YPM\r\nS1 8\xC3 40 64 20\r\n\xFF\xFE";
    const CommandRun run = RunCommand({"--json"}, log);
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_EQ(run.err, "quorvel-decode: standard input: 3 invalid UTF-8 sequences read as U+FFFD, "
                       "the first at line 2, column 5\n");
    // The S1 line is still counted, so the replaced byte does not drop the record.
    EXPECT_NE(run.out.find(R"("S1": 1)"), std::string::npos);

    // The notice leaves the exit status to the findings.
    EXPECT_EQ(RunCommand({"--check"}, "S1 80 40 64 20\nHI \xE2\x82").status, ExitSuccess);
    EXPECT_EQ(RunCommand({"--check"}, "S1 8\xE2\x82").status, ExitFindings);
}

TEST(CliTest, HelpPrintsUsage) {
    const CommandRun run = RunCommand({"--help"});
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_TRUE(run.out.starts_with(
        "Usage: quorvel-decode [--json | --csv | --check | --text] [--start-time TIME] [FILE]\n"));
    // --version prints the program name and the build's QUORVEL_VERSION, with nothing else.
    const CommandRun version = RunCommand({"--version"});
    EXPECT_EQ(version.status, ExitSuccess);
    EXPECT_EQ(version.out, "quorvel-decode " QUORVEL_VERSION "\n");
}

} // namespace
} // namespace quorvel
