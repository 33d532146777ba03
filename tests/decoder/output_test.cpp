// The frames' times in the written outputs: the CSV's last column, the JSON's times, the
// report's rows, and CSV rows written record by record as they arrive.
#include "decoder.h"
#include "output.h"
#include "stream_decoder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quorvel {
namespace {

// LineBreaks::Any lets the bare "\n" endings of the test logs end lines.
TelemetryState Decoded(std::u16string_view text) {
    TelemetryState state;
    DecodeTelemetryText(text, state, LineBreaks::Any);
    return state;
}

// Runs any writer that takes (state, ostream) and returns its text, so the CSV, JSON and report
// tests share one helper.
template <typename Write> std::string Written(const TelemetryState& state, Write&& write) {
    std::ostringstream out;
    write(state, out);
    return out.str();
}

// An S1 line before any time line, a daughter-unit cycle after a UTC time line, and an M6 line
// after an offset.
constexpr std::u16string_view TimedLog = u"S1 01 40 64 20\n"
                                         u"# 2026-12-13T10:22:05Z\n"
                                         u"JJ2YPM\n"
                                         u"S1 80 40 64 20\n"
                                         u"S2 80 FF 80 80\n"
                                         u"# +00:01:23\n"
                                         u"M6 001 002 3\n";

TEST(OutputTimesTest, CsvEndsEachRowWithItsFramesTime) {
    // S1 frame 1 comes before any time line and ends with an empty time_utc. Frame 2 and the S2
    // cycle after the UTC line carry that time, and M6 carries the offset as written. RSSI for raw
    // 01 is 1 × 5 / 256 = 0.01953125.
    EXPECT_EQ(Written(Decoded(TimedLog), WriteCsv),
              "kind,frame,channel,caption,unit,value,time_utc\n"
              "S1,1,3,RSSI,,0.01953125,\n"
              "S1,1,4,GPS Data X,,1.31072,\n"
              "S1,1,5,GPS Data Y,,2.048,\n"
              "S1,1,6,GPS Data Z,,0.65536,\n"
              "S1,2,3,RSSI,,2.5,2026-12-13T10:22:05Z\n"
              "S1,2,4,GPS Data X,,1.31072,2026-12-13T10:22:05Z\n"
              "S1,2,5,GPS Data Y,,2.048,2026-12-13T10:22:05Z\n"
              "S1,2,6,GPS Data Z,,0.65536,2026-12-13T10:22:05Z\n"
              "S2,1,10,Total Voltage,V,5,2026-12-13T10:22:05Z\n"
              "S2,1,11,Total Current,mA,7546.16477272727,2026-12-13T10:22:05Z\n"
              "S2,1,12,Sub CPU Voltage,V,5,2026-12-13T10:22:05Z\n"
              "S2,1,13,Li-Ion Bat Voltage,V,2.5,2026-12-13T10:22:05Z\n"
              "M6,1,14,Sat Condition 1,,1,+00:01:23\n"
              "M6,1,15,Sat Condition 2,,2,+00:01:23\n"
              "M6,1,16,Operation Mode,,3,+00:01:23\n");
}

TEST(OutputTimesTest, JsonHasATimePerRecordNullWhenUnknown) {
    // "times" has one array per kind, in table order M2, S1, M4, S2, M6, with one entry per record
    // and null where no time line came before.
    const std::string json = Written(Decoded(TimedLog), WriteJson);
    EXPECT_TRUE(json.ends_with(R"(, "times": {"M2": [], "S1": [null, "2026-12-13T10:22:05Z"], )"
                               R"("M4": [], "S2": ["2026-12-13T10:22:05Z"], "M6": ["+00:01:23"]}})"
                               "\n"))
        << json;
}

TEST(OutputTimesTest, ReportShowsWhenEachKindsLineOfTheFrameWasReceived) {
    // A "Received" row precedes a kind's first channel in a frame only when that record has a
    // time; frame 1 has none.
    const std::string report = Written(Decoded(TimedLog), WriteReport);
    EXPECT_NE(report.find("\nFrame 1\n"
                          "  S1  RSSI                0.02\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nFrame 2\n"
                          "  S1  Received            2026-12-13T10:22:05Z\n"
                          "  S1  RSSI                2.50\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  S1  GPS Data Z          0.66\n"
                          "  S2  Received            2026-12-13T10:22:05Z\n"
                          "  S2  Total Voltage       5.00 V\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  M6  Received            +00:01:23\n"
                          "  M6  Sat Condition 1     1\n"),
              std::string::npos)
        << report;
}

TEST(OutputTimesTest, WithoutTimeLinesTheReportIsAsBeforeAndTheTimesAreEmpty) {
    // With no time lines, the report has a header naming the sending unit and counting lines per
    // kind, and no Received rows.
    const TelemetryState state = Decoded(u"JJ2YPM\nS1 80 40 64 20\n");
    EXPECT_EQ(Written(state, WriteReport), "Sending unit: JJ2YPM (STARS-Me DAUGHTER)\n"
                                           "Lines: M2 0, S1 1, M4 0, S2 0, M6 0\n"
                                           "\n"
                                           "Frame 1\n"
                                           "  S1  RSSI                2.50\n"
                                           "  S1  GPS Data X          1.31\n"
                                           "  S1  GPS Data Y          2.05\n"
                                           "  S1  GPS Data Z          0.66\n");
    // The CSV time column stays empty and the JSON holds one null for the single S1 record.
    EXPECT_TRUE(Written(state, WriteCsv).ends_with("S1,1,6,GPS Data Z,,0.65536,\n"));
    EXPECT_TRUE(Written(state, WriteJson)
                    .ends_with(R"("times": {"M2": [], "S1": [null], "M4": [], "S2": [], "M6": []}})"
                               "\n"));
}

// A record's rows written as soon as its line has been read, as a streaming --csv writes them,
// are WriteCsv's rows, only in the order the lines came.
TEST(OutputTimesTest, CsvRowsOfEachRecordAsItArrives) {
    StreamDecoder decoder;
    std::ostringstream streamed;
    WriteCsvHeader(streamed);
    // For each kind, how many records have been written so far, indexed by Index(type).
    std::array<int, FrameTypeCount> written{};
    std::string lines;
    for (char16_t c : TimedLog) {
        // Narrows each code unit to a byte; TimedLog is ASCII, so this gives its UTF-8.
        lines += static_cast<char>(c);
    }
    for (std::size_t at = 0; at < lines.size();) {
        // Each push takes a line with its "\n", which depends on TimedLog ending in "\n".
        const std::size_t end = lines.find('\n', at) + 1;
        decoder.push(std::string_view(lines).substr(at, end - at));
        at = end;
        for (const auto& [type, tag] : FrameKinds) {
            const FrameTable& table = decoder.state().table(type);
            // n refers into written, so the count carries over between lines; record numbers are
            // 1-based, so n is raised before the record is written.
            for (int& n = written[Index(type)]; n < table.storedCount();) {
                ++n;
                WriteCsvRecord(type, n, table.record(n), table.time(n), streamed);
            }
        }
    }
    // This matches the batch CSV here because TimedLog's lines arrive in the same order in which
    // WriteCsv lists the kinds.
    EXPECT_EQ(streamed.str(), Written(Decoded(TimedLog), WriteCsv));
}

} // namespace
} // namespace quorvel
