/*
 * Tests DecodeTelemetryText, which turns UTF-16 log text into a TelemetryState: a header set by
 * callsign lines, a line count per frame kind, and scaled records in fixed-size tables. The cases
 * cover line and tag recognition, field reading on short or malformed input, and rerunning over an
 * already filled state. They also cover table overflow, NormalizeLineBreaks, and sample files.
 * LineBreaks::Any must decode like the text with its breaks first normalized to CR LF.
 */
#include "decoder.h"
#include "file_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using Counts = std::array<std::int32_t, FrameTypeCount>;

// A fresh state per call keeps records of earlier texts out of the result.
TelemetryState Decoded(std::u16string_view text) {
    TelemetryState state;
    DecodeTelemetryText(text, state);
    return state;
}

// count() is the number of lines of a kind, which may exceed the stored records.
Counts CountsOf(const TelemetryState& state) {
    Counts counts{};
    for (const auto& [type, tag] : FrameKinds) {
        counts[Index(type)] = state.table(type).count();
    }
    return counts;
}

TEST(DecodingPassTest, DecodesTheThreeLineExample) {
    // "1a3" reads as 0x1A3 = 419 and "0ff" as 255, and the M2 slots left over stay 0.
    const TelemetryState state = Decoded(u"JJ2YPM\r\nM2 1a3 0ff\r\ns1 80 40 64 20");
    EXPECT_EQ(SatelliteHeaderText(state.header), "JJ2YPM (STARS-Me DAUGHTER)");
    EXPECT_EQ(CountsOf(state), (Counts{1, 1, 0, 0, 0}));
    EXPECT_EQ(state.table(FrameType::M2).record(1), (FrameRecord{{419, 255, 0, 0}}));
    // S1's first field scales by 5/256 and the others by 4.096/200: 0x80 gives 2.5, 0x40 gives
    // 1.31072, 0x64 gives 2.048 and 0x20 gives 0.65536.
    EXPECT_EQ(
        state.table(FrameType::S1).record(1),
        (FrameRecord{{128.0 * 5 / 256, 64 * 4.096 / 200, 100 * 4.096 / 200, 32 * 4.096 / 200}}));
    EXPECT_EQ(state.table(FrameType::S1).record(1), (FrameRecord{{2.5, 1.31072, 2.048, 0.65536}}));
}

struct PassCase {
    const char* name;
    std::u16string_view text;
    SatelliteHeader header;
    Counts counts;
};

class PassCaseTest : public testing::TestWithParam<PassCase> {};

TEST_P(PassCaseTest, CountsLinesAndNamesTheUnit) {
    const TelemetryState state = Decoded(GetParam().text);
    EXPECT_EQ(state.header, GetParam().header);
    EXPECT_EQ(CountsOf(state), GetParam().counts);
}

// In TagOnly spaces go before the tag is read, so "m 2" counts as M2 while "S" and "2" count as
// nothing. CallsignFollowedByText shows a callsign line must hold nothing else once spaces are
// gone. In LaterCallsignWins the last callsign line sets the header.
INSTANTIATE_TEST_SUITE_P(
    Texts, PassCaseTest,
    testing::Values(
        PassCase{"Empty", u"", SatelliteHeader::Empty, {}},
        PassCase{"OnlyLineEnds", u"\r\n\r\n", SatelliteHeader::Empty, {}},
        // LF or CR alone do not end a line: only the first two characters of it count
        PassCase{
            "LfIsNoLineEnd", u"M2 1A3 0FF\nS1 80\nS2 80", SatelliteHeader::Empty, {1, 0, 0, 0, 0}},
        PassCase{"CrIsNoLineEnd", u"JJ2YPL\rS1 80", SatelliteHeader::Empty, {}},
        PassCase{"CallsignWithSpacesAndLowerCase", u"jj2 ypl", SatelliteHeader::Mother, {}},
        PassCase{
            "CallsignFollowedByText", u"JJ2YPM JJ2YPM\r\nJJ2YPL 599", SatelliteHeader::Empty, {}},
        PassCase{"LaterCallsignWins",
                 u"JJ2YPM\r\nS1 80\r\nJJ2YPL\r\n",
                 SatelliteHeader::Mother,
                 {0, 1, 0, 0, 0}},
        PassCase{"CallsignWithTabIsNoCallsign", u"JJ2YPL\t", SatelliteHeader::Empty, {}},
        PassCase{"TagOnly", u"M2\r\nm 2\r\nS\r\n2", SatelliteHeader::Empty, {2, 0, 0, 0, 0}},
        PassCase{
            "TagsAnywhereElseIgnored", u"XM2 1A3\r\n#S1 80\r\n\tM2", SatelliteHeader::Empty, {}},
        PassCase{"EveryKind",
                 u"m2\r\ns1\r\nm4\r\ns2\r\nm6\r\nm6",
                 SatelliteHeader::Empty,
                 {1, 1, 1, 1, 2}}),
    [](const testing::TestParamInfo<PassCase>& info) { return info.param.name; });

TEST(DecodingPassTest, ShortAndMalformedFieldsReadAsFarAsTheyGo) {
    const TelemetryState state =
        Decoded(u"M2\r\nS1 8\r\nS1 2O 4 0 6222 99\r\nM6 3C1 0A0 2 FF\r\nM2 0X1 &H2");
    EXPECT_EQ(state.table(FrameType::M2).record(1), (FrameRecord{}));
    EXPECT_EQ(state.table(FrameType::S1).record(1), (FrameRecord{{8.0 * 5 / 256, 0, 0, 0}}));
    // spaces go first, so "4 0 6222" becomes the fields 40, 62, 22
    EXPECT_EQ(
        state.table(FrameType::S1).record(2),
        (FrameRecord{{2.0 * 5 / 256, 0x40 * 4.096 / 200, 0x62 * 4.096 / 200, 0x22 * 4.096 / 200}}));
    // The fourth field "FF" is not stored in the M6 record.
    EXPECT_EQ(state.table(FrameType::M6).record(1), (FrameRecord{{0x3C1, 0x0A0, 2, 0}}));
    // a field that happens to start with a prefix is read the way the field reader reads it
    EXPECT_EQ(state.table(FrameType::M2).record(2), (FrameRecord{{1, 2, 0, 0}}));
}

TEST(DecodingPassTest, CharactersAreUtf16CodeUnits) {
    // U+1F4E1 is two code units: the field after it starts two places later
    const TelemetryState state = Decoded(u"S1\U0001F4E180 40");
    // The surrogate pair takes the first field's two places and reads as 0, and then "80" and "40"
    // fill the next two.
    EXPECT_EQ(state.table(FrameType::S1).record(1),
              (FrameRecord{{0, 0x80 * 4.096 / 200, 0x40 * 4.096 / 200, 0}}));
}

// The second pass over a used state gives the first pass's counts, records and header, so they are
// replaced, not added to.
TEST(DecodingPassTest, RunningTwiceGivesTheSameResult) {
    const std::u16string_view text = u"JJ2YPL\r\nM4 005 02C\r\nM4 006 02D";
    TelemetryState state;
    DecodeTelemetryText(text, state);
    const TelemetryState first = state;
    DecodeTelemetryText(text, state);
    EXPECT_EQ(CountsOf(state), CountsOf(first));
    EXPECT_EQ(state.table(FrameType::M4).record(2), first.table(FrameType::M4).record(2));
    EXPECT_EQ(state.header, first.header);
}

// Counts and header follow the new text only, but records past the new count keep old values. S2
// record 2 still holds 0x10, and M2 record 1 still holds 1, 2 though the M2 count is 0. S2's first
// field is 0x20 * 5 / 256 * 2 = 1.25.
TEST(DecodingPassTest, AShorterTextLeavesOlderRecordsBeyondTheCount) {
    TelemetryState state;
    DecodeTelemetryText(u"JJ2YPM\r\nS2 80 FF 80 80\r\nS2 10 10 10 10\r\nM2 001 002", state);
    DecodeTelemetryText(u"S2 20 20 20 20", state);
    EXPECT_EQ(CountsOf(state), (Counts{0, 0, 0, 1, 0}));
    EXPECT_EQ(state.header, SatelliteHeader::Empty);
    EXPECT_EQ(state.table(FrameType::S2).record(1).fields[0], 0x20 * 5.0 / 256 * 2);
    EXPECT_EQ(state.table(FrameType::S2).record(2).fields[0], 0x10 * 5.0 / 256 * 2);
    EXPECT_EQ(state.table(FrameType::M2).record(1), (FrameRecord{{1, 2, 0, 0}}));
}

// Only the first 100 lines are stored, so record 100 holds 0x80 * 5 / 256 * 2 = 5 and the last
// line's FF values are dropped, while the count still reaches 101.
TEST(DecodingPassTest, LinesBeyondTheTableOnlyRaiseTheCount) {
    std::u16string text;
    for (int i = 1; i <= 101; ++i) {
        text += i == 101 ? u"S2 FF FF FF FF\r\n" : u"S2 80 80 80 80\r\n";
    }
    TelemetryState state;
    DecodeTelemetryText(text, state);
    EXPECT_EQ(CountsOf(state), (Counts{0, 0, 0, 101, 0}));
    EXPECT_EQ(state.table(FrameType::S2).storedCount(), FrameTableCapacity);
    EXPECT_EQ(state.table(FrameType::S2).record(100).fields[0], 5);
    EXPECT_EQ(OverflowNotice(state), "S2: 101 lines, frames after 100 not shown");
    EXPECT_EQ(OverflowNotice(Decoded(u"S2")), "");
}

// Records are numbered from 1 up to FrameTableCapacity, and an untouched table gives all-zero
// records across that range.
TEST(DecodingPassTest, FreshTablesReadAsZeros) {
    const TelemetryState state;
    for (const auto& [type, tag] : FrameKinds) {
        EXPECT_EQ(state.table(type).count(), 0);
        EXPECT_EQ(state.table(type).record(1), FrameRecord{});
        EXPECT_EQ(state.table(type).record(FrameTableCapacity), FrameRecord{});
    }
}

TEST(DecodingPassTest, UnfilledSlotsStayZero) {
    // M2 and M4 records fill only two slots, so a third field is not stored.
    const TelemetryState state = Decoded(u"M2 FFF FFF FFF\r\nM4 FFF FFF FFF");
    EXPECT_EQ(state.table(FrameType::M2).record(1).fields[2], 0);
    EXPECT_EQ(state.table(FrameType::M4).record(1).fields[2], 0);
}

struct BreakCase {
    std::u16string_view text;
    std::u16string_view normalized;
};

class NormalizeLineBreaksTest : public testing::TestWithParam<BreakCase> {};

TEST_P(NormalizeLineBreaksTest, EveryBreakBecomesCrLf) {
    // `out` starts non-empty to show the function replaces its contents rather than appending.
    std::u16string out = u"stale";
    NormalizeLineBreaks(GetParam().text, out);
    EXPECT_EQ(out, GetParam().normalized);
}

// CR alone, LF alone, U+2028 and U+2029 each become CR LF, and an existing CR LF stays one break:
// "a\rb\r\r\n" gives "a\r\nb\r\n\r\n".
INSTANTIATE_TEST_SUITE_P(Texts, NormalizeLineBreaksTest,
                         testing::Values(BreakCase{u"", u""}, BreakCase{u"a\r\nb", u"a\r\nb"},
                                         BreakCase{u"a\nb\n", u"a\r\nb\r\n"},
                                         BreakCase{u"a\rb\r\r\n", u"a\r\nb\r\n\r\n"},
                                         BreakCase{u"a\u2029b\u2028", u"a\r\nb\r\n"},
                                         BreakCase{u"\n\r", u"\r\n\r\n"}));

std::u16string SampleText(const std::string& name) {
    // the samples are ASCII
    const std::string text = test::FileBytes(std::string(QUORVEL_SAMPLES_DIR) + "/" + name);
    // Each byte becomes one code unit of the same value.
    return {text.begin(), text.end()};
}

TEST(DecodingPassTest, SamplesDecodeToTheirKeyValues) {
    const TelemetryState mother = Decoded(SampleText("mother-pass.txt"));
    EXPECT_EQ(mother.header, SatelliteHeader::Mother);
    EXPECT_EQ(CountsOf(mother), (Counts{12, 0, 12, 0, 12}));
    EXPECT_EQ(mother.table(FrameType::M2).record(1), (FrameRecord{{419, 255, 0, 0}}));
    EXPECT_EQ(mother.table(FrameType::M6).record(12), (FrameRecord{{0x3C1, 0x0A2, 2, 0}}));

    const TelemetryState daughter = Decoded(SampleText("daughter-pass.txt"));
    EXPECT_EQ(daughter.header, SatelliteHeader::Daughter);
    EXPECT_EQ(CountsOf(daughter), (Counts{0, 10, 0, 10, 0}));

    const TelemetryState noisy = Decoded(SampleText("noisy-copy.txt"));
    EXPECT_EQ(noisy.header, SatelliteHeader::Daughter);
    EXPECT_EQ(CountsOf(noisy), (Counts{2, 4, 0, 2, 0}));
    // "2O" was copied with a letter O: only the 2 is read
    EXPECT_EQ(noisy.table(FrameType::S1).record(1).fields[3], 2 * 4.096 / 200);
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

class AnyBreaksTest : public testing::TestWithParam<std::u16string_view> {};

TEST_P(AnyBreaksTest, DecodesAsTheTextWithCrLfLineEnds) {
    std::u16string normalized;
    NormalizeLineBreaks(GetParam(), normalized);
    TelemetryState expected;
    DecodeTelemetryText(normalized, expected);
    TelemetryState decoded;
    // Only the header, counts and first two records of each kind are compared with the normalized
    // decode.
    DecodeTelemetryText(GetParam(), decoded, LineBreaks::Any);
    EXPECT_EQ(decoded.header, expected.header);
    for (const auto& [type, tag] : FrameKinds) {
        EXPECT_EQ(decoded.table(type).count(), expected.table(type).count());
        EXPECT_EQ(decoded.table(type).record(1), expected.table(type).record(1));
        EXPECT_EQ(decoded.table(type).record(2), expected.table(type).record(2));
    }
}

// Every line break a text box may hold, mixed, and lines longer than one scan step.
INSTANTIATE_TEST_SUITE_P(
    Texts, AnyBreaksTest,
    testing::Values(u"JJ2YPM\nM2 1a3 0ff\rs1 80 40 64 20", u"JJ2YPL\u2029S2 80 FF 80 80\u2028M6",
                    u"S1 80 40 64 20 and a long operator's note\r\n\r\nS1 9C 41 63 2O\n\r",
                    u"\u2029\u2029M4 005 02C", u"jj2ypm      \r\n   S2 BC 1F 85 AA      \r"));

} // namespace
} // namespace quorvel
