/*
 * Tests the helpers that write and read a log's extra lines. TimeLine and TimeText write a
 * reception time, either UTC or an offset. ReadTimeLine reads a whole "#" time line strictly, and
 * TimeLineReader reads one character at a time and must agree with it. ReadUtcTime parses looser
 * ISO 8601 text, and TimeLinePlacer decides before which received lines a time line goes. The
 * doubtful-line and beacon-data predicates are checked against what DecodeTelemetryText stores.
 */
#include "decoder.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono;

// Fixed instant of 10:22:05 UTC, shared as the expected value by the tests below.
constexpr sys_seconds Noon = sys_days{2026y / December / 13} + 10h + 22min + 5s;

TEST(TimeLineTest, WritesUtcAndOffsetTimes) {
    EXPECT_EQ(TimeLine(ReceptionTime::Utc(Noon)), "# 2026-12-13T10:22:05Z");
    // An offset is written as +HH:MM:SS: 83 s is one minute and 23 seconds.
    EXPECT_EQ(TimeLine(ReceptionTime::Offset(83s)), "# +00:01:23");
    // Offset hours do not wrap at 24, so 100 h 5 s keeps three hour digits.
    EXPECT_EQ(TimeText(ReceptionTime::Offset(100h + 5s)), "+100:00:05");
    // One second before a new year checks that the day, month and year all roll back.
    EXPECT_EQ(TimeText(ReceptionTime::Utc(sys_days{1999y / January / 1} - 1s)),
              "1998-12-31T23:59:59Z");
}

struct TimeLineCase {
    std::string_view line;
    std::optional<ReceptionTime> time;
};

class ReadTimeLineTest : public testing::TestWithParam<TimeLineCase> {};

TEST_P(ReadTimeLineTest, ReadsWhatTimeLineWritesAndNothingElse) {
    EXPECT_EQ(ReadTimeLine(GetParam().line), GetParam().time);
    // Each case is also read as UTF-16; widening one char per unit is exact because every case is
    // ASCII.
    const std::u16string wide(GetParam().line.begin(), GetParam().line.end());
    EXPECT_EQ(ReadTimeLine(wide), GetParam().time);
}

// Accepted: no space after "#", and trailing spaces. Rejected: a missing Z, a date that does not
// exist, hour 24, minute 61, a one-digit offset hour, a space before "#", other text after the
// time, and an empty line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadTimeLineTest,
    testing::Values(TimeLineCase{"# 2026-12-13T10:22:05Z", ReceptionTime::Utc(Noon)},
                    TimeLineCase{"#2026-12-13T10:22:05Z  ", ReceptionTime::Utc(Noon)},
                    TimeLineCase{"# +00:01:23", ReceptionTime::Offset(83s)},
                    TimeLineCase{"# +123:00:00", ReceptionTime::Offset(123h)},
                    TimeLineCase{"# 2026-12-13T10:22:05", std::nullopt},
                    TimeLineCase{"# 2026-02-30T10:22:05Z", std::nullopt},
                    TimeLineCase{"# 2026-12-13T24:00:00Z", std::nullopt},
                    TimeLineCase{"# +00:61:00", std::nullopt},
                    TimeLineCase{"# +1:00:00", std::nullopt},
                    TimeLineCase{"# pass over Tokyo", std::nullopt},
                    TimeLineCase{" # 2026-12-13T10:22:05Z", std::nullopt},
                    TimeLineCase{"# 2026-12-13T10:22:05Z M4", std::nullopt},
                    TimeLineCase{"", std::nullopt}));

/// What a TimeLineReader reads from the line, a character at a time, and whether it was still
/// taking characters at the end.
std::pair<std::optional<ReceptionTime>, bool> ReadByCharacter(std::u16string_view line) {
    // Adding a character and then clearing shows that clear resets a reader that has already taken
    // input; the leftover 'x' alone would make any line fail.
    TimeLineReader reader;
    reader.add(u'x');
    reader.clear();
    bool taking = true;
    for (const char16_t c : line) {
        // Only the last result is kept: whether the reader was still taking characters when the
        // line ended.
        taking = reader.add(c);
    }
    return {reader.read(), taking};
}

// A line that arrives a character at a time reads as the whole line does, in bounded memory,
// whatever its length: long runs of spaces, lines just too long, and the other cases above.
TEST(TimeLineReaderTest, ReadsAsReadTimeLineReadsTheWholeLine) {
    // Runs of 5000 spaces sit after "#" and after the time, far beyond any fixed time-line length.
    const std::u16string spaces(5000, u' ');
    std::vector<std::u16string> lines{u"#" + spaces + u"+00:01:23" + spaces,
                                      u"#" + spaces + u"2026-12-13T10:22:05Z" + spaces,
                                      u"# 2026-12-13T10:22:05Z x",
                                      u"# 2026-12-13T10:22:05ZZ",
                                      u"# +999999999:59:59 ",
                                      u"# +9999999999:59:59",
                                      u"# 2026-12-13T10:22:05 Z"};
    // Adds one accepted and two rejected cases from the parameterized suite, widened to UTF-16.
    for (const TimeLineCase& test :
         {TimeLineCase{"# +00:01:23", {}}, TimeLineCase{"# pass over Tokyo", {}},
          TimeLineCase{"# 2026-12-13T10:22:05", {}}}) {
        lines.emplace_back(test.line.begin(), test.line.end());
    }
    for (const std::u16string& line : lines) {
        SCOPED_TRACE(
            std::string(line.begin(), line.begin() + std::min<std::size_t>(30, line.size())));
        EXPECT_EQ(ReadByCharacter(line).first, ReadTimeLine(line));
    }
    // The reader still takes characters after 10000 spaces and still reads the offset, so spaces
    // do not count toward its length limit.
    EXPECT_EQ(ReadByCharacter(lines[0]),
              std::pair(std::optional(ReceptionTime::Offset(83s)), true));
    // Past the longest a time line can be, the reader stops taking characters.
    EXPECT_EQ(ReadByCharacter(u"# 2026-12-13T10:22:05Z" + std::u16string(100, u'x')),
              std::pair(std::optional<ReceptionTime>(), false));
}

TEST(ReadTimeLineTest, NonAsciiBetweenDateAndTimeIsNoTimeLine) {
    // U+0154 would read as 'T' if only its low byte were looked at.
    EXPECT_EQ(ReadTimeLine(u"# 2026-12-13\u015410:22:05Z"), std::nullopt);
}

struct UtcCase {
    std::string_view text;
    std::optional<sys_seconds> time;
};

class ReadUtcTimeTest : public testing::TestWithParam<UtcCase> {};

TEST_P(ReadUtcTimeTest, ReadsIso8601) {
    EXPECT_EQ(ReadUtcTime(GetParam().text), GetParam().time);
}

// ReadUtcTime accepts 'T' or a space between date and time, drops a fraction, and converts an
// offset to UTC: 12:22:05+02:00 and 05:22:05-0500 both give 10:22:05Z. It rejects a date alone,
// missing seconds, an empty fraction and a one-digit offset.
INSTANTIATE_TEST_SUITE_P(Texts, ReadUtcTimeTest,
                         testing::Values(UtcCase{"2026-12-13T10:22:05Z", Noon},
                                         UtcCase{"2026-12-13 10:22:05", Noon},
                                         UtcCase{"2026-12-13T10:22:05.750Z", Noon},
                                         UtcCase{"2026-12-13T12:22:05+02:00", Noon},
                                         UtcCase{"2026-12-13T05:22:05-0500", Noon},
                                         UtcCase{"2026-12-13", std::nullopt},
                                         UtcCase{"2026-12-13T10:22Z", std::nullopt},
                                         UtcCase{"2026-12-13T10:22:05.Z", std::nullopt},
                                         UtcCase{"2026-12-13T10:22:05+2", std::nullopt},
                                         UtcCase{"yesterday", std::nullopt}));

// A time line goes before the first line, before each callsign (a doubtful one too), and before a
// line more than 30 s after the previous one. Exactly 30 s does not count. Stamps are Noon plus 20
// s (10:22:25), plus 81 s (10:23:26) and plus 85 s (10:23:30).
TEST(TimeLinePlacerTest, StampsTheFirstLineCallsignsAndLinesAfterAGap) {
    struct Received {
        std::string_view line;
        seconds at;
    };
    const std::vector<Received> pass = {
        {"S1 80 40 64 20", 0s},  // first line: stamped
        {"S2 BC 1E 85 AA", 12s}, //
        {"jj2 ypm", 20s},        // a callsign: stamped
        {"S1 85 41 63 22", 50s}, // 30 s after the previous line: not yet
        {"?S2 BC 1C 85", 81s},   // 31 s: stamped
        {"?JJ2YPM", 85s},        // a doubtful callsign too
        {"JJ2YPMX", 90s},        // not a callsign
    };
    TimeLinePlacer placer;
    std::vector<std::string> log;
    // The time line, when one is returned, is logged before the received line it belongs to.
    for (const Received& received : pass) {
        if (const auto timeLine =
                placer.lineBefore(received.line, ReceptionTime::Utc(Noon + received.at))) {
            log.push_back(*timeLine);
        }
        log.emplace_back(received.line);
    }
    EXPECT_EQ(log,
              (std::vector<std::string>{"# 2026-12-13T10:22:05Z", "S1 80 40 64 20",
                                        "S2 BC 1E 85 AA", "# 2026-12-13T10:22:25Z", "jj2 ypm",
                                        "S1 85 41 63 22", "# 2026-12-13T10:23:26Z", "?S2 BC 1C 85",
                                        "# 2026-12-13T10:23:30Z", "?JJ2YPM", "JJ2YPMX"}));
}

TEST(DoubtfulLineTest, IsMarkedAndNeverDecodedAsData) {
    // DoubtfulLine marks a line by prefixing "?". IsDoubtfulLine accepts leading spaces before the
    // mark, ignores a "?" anywhere else, and rejects an empty line; it takes narrow and UTF-16
    // views alike.
    EXPECT_EQ(DoubtfulLine("M4 005 221"), "?M4 005 221");
    EXPECT_TRUE(IsDoubtfulLine(std::string_view{" ?M4 005 221"}));
    EXPECT_TRUE(IsDoubtfulLine(std::u16string_view{u"?JJ2YPM"}));
    EXPECT_FALSE(IsDoubtfulLine(std::string_view{"M4 005 221 ?"}));
    EXPECT_FALSE(IsDoubtfulLine(std::string_view{""}));

    TelemetryState state;
    // Doubtful callsign and data lines around a valid time line leave the header Empty and every
    // table at count 0.
    DecodeTelemetryText(u"?JJ2YPM\r\n# 2026-12-13T10:22:05Z\r\n?M4 005 221\r\n?S1 80 40 64 20",
                        state);
    EXPECT_EQ(state.header, SatelliteHeader::Empty);
    for (const FrameTable& table : state.tables) {
        EXPECT_EQ(table.count(), 0);
    }
    // Its best reading is the line the pass takes once the "?" is removed.
    EXPECT_EQ(BestReading(" ?M4 005 221"), "M4 005 221");
    EXPECT_EQ(BestReading("M4 005 221"), "M4 005 221");
}

TEST(BeaconDataLineTest, IsWhatThePassTakesAsData) {
    // Data lines include a tag alone, a line cut short, and a callsign written with a space or in
    // lower case. Below, a doubtful line, a lone letter, notes, a callsign followed by more text,
    // the unknown tag M7, a time line and an empty line are not data.
    for (const std::string_view line : {"S1 80 40 64 20", "s1", "m6 3c1", "JJ2 YPM", "jj2ypl"}) {
        EXPECT_TRUE(IsBeaconDataLine(line)) << line;
    }
    for (const std::string_view line :
         {"?S1 80 40 64 20", "S", "HI HI", "JJ2YPM 73", "M7 123", "# 2026-12-13T10:22:05Z", ""}) {
        EXPECT_FALSE(IsBeaconDataLine(line)) << line;
    }
}

} // namespace
} // namespace quorvel
