// Every frame has the time of the nearest time line before it, in every way the text is decoded:
// the whole-text pass, the streaming decoder and the window's per-line results.
#include "decoded_lines.h"
#include "decoder.h"
#include "edited_blocks.h"
#include "stream_decoder.h"
#include "utf8.h"
#include "whole_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono;
using Times = std::vector<std::optional<ReceptionTime>>;

constexpr sys_seconds PassStart = sys_days{2026y / December / 13} + 10h + 22min + 5s;

ReceptionTime Utc(seconds after) {
    return ReceptionTime::Utc(PassStart + after);
}

/// The times of the stored records of a kind.
Times TimesOf(const TelemetryState& state, FrameType kind) {
    Times times;
    for (int n = 1; n <= state.table(kind).storedCount(); ++n) {
        times.push_back(state.table(kind).time(n));
    }
    return times;
}

// A pass with time lines between its lines, and lines that only look like time lines.
constexpr std::string_view TimedPass = "S1 01 40 64 20\r\n"
                                       "# 2026-12-13T10:22:05Z\r\n"
                                       "JJ2YPM\r\n"
                                       "S1 02 40 64 20\r\n"
                                       "s2 80 80 80 80\r\n"
                                       "# pass over the sea\r\n"
                                       "S1 03 40 64 20\r\n"
                                       "#   2026-12-13T10:23:40Z   \r\n"
                                       "M2 1A3 0FF\r\n"
                                       "# 2026-12-13t10:24:00z\r\n"
                                       " # 2026-12-13T10:24:00Z\r\n"
                                       "# 2026-12-13T10:24:00Z S2 82 80 80 80\r\n"
                                       "S2 81 80 80 80\r\n";

/// What the pass leaves for TimedPass without its time lines, and the times it has.
struct Expected {
    std::string_view text;
    std::string_view withoutTimeLines;
    Times s1;
    Times s2;
    Times m2;
};

const Expected& TimedPassExpected() {
    static const Expected expected{
        TimedPass,
        "S1 01 40 64 20\r\nJJ2YPM\r\nS1 02 40 64 20\r\ns2 80 80 80 80\r\n# pass over the sea\r\n"
        "S1 03 40 64 20\r\nM2 1A3 0FF\r\n# 2026-12-13t10:24:00z\r\n # 2026-12-13T10:24:00Z\r\n"
        "# 2026-12-13T10:24:00Z S2 82 80 80 80\r\nS2 81 80 80 80\r\n",
        {std::nullopt, Utc(0s), Utc(0s)},
        {Utc(0s), Utc(95s)},
        {Utc(95s)}};
    return expected;
}

/// One way of decoding a UTF-8 text.
struct Decoder {
    const char* name;
    std::function<TelemetryState(std::string_view)> decode;
};

TelemetryState WholeText(std::string_view bytes, LineBreaks breaks) {
    const std::u16string text = Utf8ToUtf16(bytes);
    TelemetryState state;
    DecodeTelemetryText(text, state, breaks);
    return state;
}

TelemetryState Streamed(std::string_view bytes, std::size_t block, bool check) {
    StreamDecoder decoder(check ? StreamDecoder::FindingSink([](const LineFinding&) {})
                                : StreamDecoder::FindingSink());
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        decoder.push(bytes.substr(at, block));
    }
    decoder.finish();
    return decoder.state();
}

/// The text as a text box holds it: a block per line, or all in one block.
TelemetryState InBlocks(std::string_view bytes, bool blockPerLine) {
    const std::u16string text = Utf8ToUtf16(bytes);
    std::vector<std::u16string> added{u""};
    for (const char16_t c : text) {
        if (blockPerLine && c == u'\n') {
            added.emplace_back();
        } else if (c != u'\r' || !blockPerLine) {
            added.back() += c;
        }
    }
    std::vector<std::u16string> blocks{u""};
    DecodedLines lines;
    test::Replace(blocks, lines, 0, 1, added);
    TelemetryState state;
    lines.decodeInto(state);
    return state;
}

const std::vector<Decoder>& Decoders() {
    static const std::vector<Decoder> decoders{
        {"whole text, CR LF", [](std::string_view b) { return WholeText(b, LineBreaks::CrLf); }},
        {"whole text, any break", [](std::string_view b) { return WholeText(b, LineBreaks::Any); }},
        {"streamed byte by byte", [](std::string_view b) { return Streamed(b, 1, false); }},
        {"streamed and checked", [](std::string_view b) { return Streamed(b, 7, true); }},
        {"streamed in large blocks",
         [](std::string_view b) { return Streamed(b, 1 << 18, false); }},
        {"a block per line", [](std::string_view b) { return InBlocks(b, true); }},
        {"one block", [](std::string_view b) { return InBlocks(b, false); }},
    };
    return decoders;
}

TEST(FrameTimesTest, EachFrameHasTheTimeOfTheNearestTimeLineBeforeIt) {
    const Expected& expected = TimedPassExpected();
    for (const Decoder& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        const TelemetryState state = decoder.decode(expected.text);
        EXPECT_EQ(TimesOf(state, FrameType::S1), expected.s1);
        EXPECT_EQ(TimesOf(state, FrameType::S2), expected.s2);
        EXPECT_EQ(TimesOf(state, FrameType::M2), expected.m2);
    }
}

TEST(FrameTimesTest, TimeLinesChangeNothingElse) {
    const Expected& expected = TimedPassExpected();
    for (const Decoder& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        TelemetryState timed = decoder.decode(expected.text);
        const TelemetryState untimed = decoder.decode(expected.withoutTimeLines);
        for (const auto& [type, tag] : FrameKinds) {
            EXPECT_EQ(TimesOf(untimed, type),
                      Times(static_cast<std::size_t>(untimed.table(type).storedCount())));
            for (int n = 1; n <= timed.table(type).storedCount(); ++n) {
                timed.table(type).setTime(n, std::nullopt);
            }
        }
        EXPECT_TRUE(test::SameState(timed, untimed));
        EXPECT_EQ(untimed.table(FrameType::S2).count(), 2);
    }
}

TEST(FrameTimesTest, AnOffsetOnlyLogGivesOffsets) {
    for (const Decoder& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        const TelemetryState state = decoder.decode(
            "# +00:01:23\r\nJJ2YPM\r\nS1 80 40 64 20\r\n#+01:00:00\r\nS1 81 40 64 20\r\n");
        EXPECT_EQ(TimesOf(state, FrameType::S1),
                  (Times{ReceptionTime::Offset(83s), ReceptionTime::Offset(1h)}));
    }
}

TEST(FrameTimesTest, ATimeLineOfAnyLengthIsReadWhereverTheBlocksEnd) {
    std::string log = "#";
    log.append(100'000, ' ');
    log += "2026-12-13T10:22:05Z";
    log.append(300'000, ' ');
    log += "\r\nS1 80 40 64 20\r\n#  +00:00:01 and more";
    log.append(100'000, ' ');
    log += "\nS1 81 40 64 20\n";
    for (const std::size_t block : {std::size_t{1} << 16, std::size_t{4099}}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(TimesOf(Streamed(log, block, false), FrameType::S1), (Times{Utc(0s), Utc(0s)}));
    }
    EXPECT_TRUE(test::SameState(Streamed(log, 1 << 16, false), test::DecodeWholeText(log).state));
}

// Most lines of a long log are counted in bulk once every kind they hold has a full table; a
// time line among them still gives its time to a kind whose table is not full yet.
TEST(FrameTimesTest, ATimeLineAmongLinesCountedInBulkIsNotSkipped) {
    std::string log = "# 2026-12-13T10:22:05Z\r\n";
    for (int i = 0; i < 120; ++i) {
        log += "S1 80 40 64 20\r\ns2 bc 1f 85 aa\r\nM4 005 02C\r\nM6 3C1 0A0 2\r\n";
    }
    for (int i = 0; i < 4000; ++i) {
        // Without a space after the "#", which alone would have the line read on its own.
        log += i == 2500 ? "#2026-12-13T10:30:00Z\r\n" : "S1 80 40 64 20\r\nJJ2YPM\r\n";
    }
    log += "M2 1A3 0FF\r\n";
    const TelemetryState streamed = Streamed(log, 1 << 18, false);
    EXPECT_EQ(TimesOf(streamed, FrameType::M2), (Times{Utc(475s)}));
    EXPECT_TRUE(test::SameState(streamed, test::DecodeWholeText(log).state));
}

// An edit re-reads only the blocks it touched, yet a frame's time may come from a time line
// chunks away, before chunks that hold no stored record.
TEST(FrameTimesTest, EditsOfATimeLineReachFramesInLaterChunks) {
    std::vector<std::u16string> log{u"# 2026-12-13T10:22:05Z"};
    for (int i = 0; i < 3000; ++i) {
        log.emplace_back(u"S1 80 40 64 20");
    }
    log.emplace_back(u"M2 1A3 0FF");
    std::vector<std::u16string> blocks{u""};
    DecodedLines lines;
    test::Replace(blocks, lines, 0, 1, log);
    const auto expectM2Time = [&](const std::optional<ReceptionTime>& time) {
        TelemetryState kept;
        lines.decodeInto(kept);
        EXPECT_EQ(TimesOf(kept, FrameType::M2), Times{time});
        TelemetryState full;
        DecodeTelemetryText(test::Joined(blocks), full, LineBreaks::Any);
        EXPECT_TRUE(test::SameState(kept, full));
    };
    expectM2Time(Utc(0s));
    test::Replace(blocks, lines, 1500, 0, {u"# +00:00:09"});
    expectM2Time(ReceptionTime::Offset(9s));
    test::Replace(blocks, lines, 1500, 1, {});
    expectM2Time(Utc(0s));
    test::Replace(blocks, lines, 0, 1, {u"# 2026-12-13T10:22:06Z"});
    expectM2Time(Utc(1s));
    test::Replace(blocks, lines, 0, 1, {u"# no time"});
    expectM2Time(std::nullopt);
}

} // namespace
} // namespace quorvel
