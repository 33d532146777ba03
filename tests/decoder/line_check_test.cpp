/*
 * Tests CheckTelemetryText, which reads telemetry text and returns LineFinding entries (line,
 * column, length, message, position) for characters and lines that do not read cleanly as beacon
 * data. A parameterized suite feeds single lines and fills in each expected position from its
 * column. Separate tests cover three things: lines end only at CR LF, checking leaves what a
 * decode stores unchanged, and a KnownDoubts table changes the message given for a line marked
 * with "?".
 */
#include "decoder.h"
#include "line_check.h"

#include <gtest/gtest.h>

namespace quorvel {

// gtest finds PrintTo by argument-dependent lookup in quorvel, so a failed comparison prints each
// finding as line:column+length @position: message rather than as raw bytes.
void PrintTo(const LineFinding& finding, std::ostream* out) {
    *out << finding.line << ':' << finding.column << '+' << finding.length << " @"
         << finding.position << ": " << finding.message;
}

namespace {

// One parameter row: name becomes the test name's suffix, and findings leave position unset
// because the test derives it.
struct CheckCase {
    const char* name;
    std::u16string_view line;
    std::vector<LineFinding> findings; ///< all on line 1
};

class LineCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(LineCheckTest, FindsWhatWasProbablyMiscopied) {
    // one line: a finding's place in the text is its column
    std::vector<LineFinding> expected = GetParam().findings;
    for (LineFinding& finding : expected) {
        finding.position = static_cast<std::size_t>(finding.column - 1);
    }
    // Equality covers order as well as content: BadDigitAndCutShort expects the bad digit at
    // column 5 before the cut-short span at column 4, so findings come in the order the fields are
    // read, not sorted by column.
    EXPECT_EQ(CheckTelemetryText(GetParam().line), expected);
}

// Fields may run together without spaces ("S2BB1F8"), and a tab counts as a field character. In
// TabInField the two-digit fields therefore read as "\t8", "04", "06" and "42", which leaves the
// final "0" at column 14 as trailing text.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineCheckTest,
    testing::Values(
        CheckCase{"CleanLine", u"S1 80 40 64 20", {}},
        CheckCase{"CleanLineAnyCaseAndSpacing", u"  m6 3c10a0 2  ", {}},
        CheckCase{"NoteWithoutTag", u"HI HI 73 de QZ7VX", {}},
        CheckCase{"Callsign", u"jj2 ypm", {}},
        CheckCase{
            "LetterOForZero",
            u"s1 9c 41 63 2O",
            {{1, 14, 1,
              "S1 field 4 (GPS Data Z): 'O' is not a hexadecimal digit (a letter O for a zero?)"}}},
        CheckCase{
            "CutNumberT",
            u"S1 T8 44 60 28",
            {{1, 4, 1,
              "S1 field 1 (RSSI): 'T' is not a hexadecimal digit (the cut number T for 0?)"}}},
        CheckCase{"CutNumberN",
                  u"M2 1N3 0FF",
                  {{1, 5, 1,
                    "M2 field 1 (Satellite Time): 'N' is not a hexadecimal digit (the cut number N "
                    "for 9?)"}}},
        CheckCase{"FieldCutShort",
                  u"S2BB1F8",
                  {{1, 7, 1, "S2 field 3 (Sub CPU Voltage) is cut short: 1 of 2 digits"}}},
        CheckCase{"FieldsMissing",
                  u"M2 1A3 ",
                  {{1, 1, 6, "M2 field 2 (Satellite Time) is cut short: 0 of 3 digits"}}},
        CheckCase{"TagOnly",
                  u"M6",
                  {{1, 1, 2, "M6 field 1 (Sat Condition 1) is cut short: 0 of 3 digits"}}},
        CheckCase{"TrailingCharacters",
                  u"s2 bb 21 85 a9 73 ",
                  {{1, 16, 2, "characters after the last S2 field are ignored"}}},
        CheckCase{"TrailingAfterOneDigitField",
                  u"M6 3C1 0A0 2 FF",
                  {{1, 14, 2, "characters after the last M6 field are ignored"}}},
        CheckCase{"AlmostCallsign",
                  u"JJ2YPM JJ2YPM",
                  {{1, 8, 6, "callsign followed by more text: not read as a callsign line"}}},
        CheckCase{"TabInField",
                  u"S1\t80 40 64 20",
                  {{1, 3, 1, "S1 field 1 (RSSI): U+0009 is not a hexadecimal digit"},
                   {1, 14, 1, "characters after the last S1 field are ignored"}}},
        // A doubtful line is explained, and checked as it would read once the "?" is removed.
        CheckCase{"DoubtfulLine",
                  u"?M4 005 221",
                  {{1, 1, 11,
                    "doubtful line: the Morse decoder's best reading, not sure of every "
                    "character; check it, then remove the ? once checked"}}},
        CheckCase{"DoubtfulLineCutShort",
                  u" ?S1 58 BB",
                  {{1, 2, 9,
                    "doubtful line: the Morse decoder's best reading, not sure of every "
                    "character; check it, then remove the ? once checked"},
                   {1, 3, 8, "S1 field 3 (GPS Data Y) is cut short: 0 of 2 digits"}}},
        CheckCase{"DoubtfulLineOfTheLongestKindWithMore",
                  u"?S2 BB 21 85 A9 73",
                  {{1, 1, 18,
                    "doubtful line: the Morse decoder's best reading, not sure of every "
                    "character; check it, then remove the ? once checked"},
                   {1, 17, 2, "characters after the last S2 field are ignored"}}},
        CheckCase{"BadDigitAndCutShort",
                  u"M4 0X",
                  {{1, 5, 1, "M4 field 1 (Resets COMM): 'X' is not a hexadecimal digit"},
                   {1, 4, 2, "M4 field 1 (Resets COMM) is cut short: 2 of 3 digits"}}}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(LineCheckTest, NumbersLinesAtCrLfOnly) {
    const std::vector<LineFinding> findings =
        CheckTelemetryText(u"JJ2YPM\r\nS1 80 40 64 20\r\n\r\nS2 80\nS1 80");
    // the lone LF stays inside line 4, where it is a character that is no digit
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings[0],
              (LineFinding{4, 6, 1, "S2 field 2 (Total Current): U+000A is not a hexadecimal digit",
                           31}));
    for (const LineFinding& finding : findings) {
        EXPECT_EQ(finding.line, 4);
    }
}

// Decodes the same text before and after checking it, including a line with a bad digit and a
// cut-short M2 line, and compares the first stored record of each kind.
TEST(LineCheckTest, LeavesWhatThePassStoresUnchanged) {
    const std::u16string_view text = u"S1 T8 44 60 28\r\nM2 1A3";
    TelemetryState before;
    DecodeTelemetryText(text, before);
    // Ensures the text does produce findings, so the comparison below is not vacuous.
    ASSERT_FALSE(CheckTelemetryText(text).empty());
    TelemetryState after;
    DecodeTelemetryText(text, after);
    EXPECT_EQ(after.table(FrameType::S1).record(1), before.table(FrameType::S1).record(1));
    EXPECT_EQ(after.table(FrameType::M2).record(1), before.table(FrameType::M2).record(1));
}

// With a KnownDoubts entry, a doubtful line matched despite letter case and spacing names its
// doubtful characters. Columns refer to the text being checked: the '2' is column 8 of "?m4
// 005221", which has one space fewer than the stored line.
TEST(LineCheckTest, NamesTheKnownDoubtfulCharactersWhileTheLineIsAsWritten) {
    KnownDoubts known;
    known.add({"?M4 005 221", {{8, "03"}}});
    known.add({"?S1 58 BB", {}});
    // Every doubtful-line message ends with this instruction, so the three expected messages are
    // built from it.
    const std::string remove = "check it, then remove the ? once checked";
    // Letter case and spaces aside, the line is as the reader wrote it.
    EXPECT_EQ(CheckTelemetryText(u"?m4 005221", LineBreaks::CrLf, &known),
              (std::vector<LineFinding>{
                  {1, 8, 1, "'2' is doubtful, it could also be 0 or 3: " + remove, 7}}));
    // Edited, it is a doubtful line like any other.
    EXPECT_EQ(
        CheckTelemetryText(u"?M4 005 021", LineBreaks::CrLf, &known),
        (std::vector<LineFinding>{
            {1, 1, 11,
             "doubtful line: the Morse decoder's best reading, not sure of every character; " +
                 remove,
             0}}));
    // A line cut short says so, and what it lacks.
    EXPECT_EQ(CheckTelemetryText(u"?S1 58 BB", LineBreaks::CrLf, &known),
              (std::vector<LineFinding>{
                  {1, 1, 9, "doubtful line: characters of it were lost; " + remove, 0},
                  {1, 2, 8, "S1 field 3 (GPS Data Y) is cut short: 0 of 2 digits", 1}}));
}

} // namespace
} // namespace quorvel
