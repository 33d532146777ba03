#include "stream_decoder.h"

#include "whole_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvel {

void PrintTo(const LineFinding& finding, std::ostream* out); // line_check_test.cpp

namespace {

struct Streamed {
    TelemetryState state;
    std::vector<LineFinding> findings;
    Utf8Replacements replacements;
};

/// The bytes pushed in pieces of the given sizes, in turn, the last size repeating; checked too
/// when asked, which takes none of the short cuts of decoding alone.
Streamed Stream(std::string_view bytes, const std::vector<std::size_t>& pieces, bool check) {
    Streamed result;
    StreamDecoder::FindingSink sink;
    if (check) {
        sink = [&result](const LineFinding& finding) { result.findings.push_back(finding); };
    }
    StreamDecoder decoder(std::move(sink));
    for (std::size_t i = 0; !bytes.empty(); ++i) {
        const std::size_t size = std::min(pieces[std::min(i, pieces.size() - 1)], bytes.size());
        decoder.push(bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
    decoder.finish();
    result.state = decoder.state();
    result.replacements = decoder.replacements();
    return result;
}

void ExpectSameAsWholeText(std::string_view bytes, const std::vector<std::size_t>& pieces) {
    const test::WholeTextResult expected = test::DecodeWholeText(bytes);
    const Streamed checked = Stream(bytes, pieces, true);
    EXPECT_TRUE(test::SameState(checked.state, expected.state));
    EXPECT_EQ(checked.findings, expected.findings);
    EXPECT_EQ(checked.replacements, expected.replacements);

    // Decoding alone takes short cuts that checking cannot; it must end the same.
    const Streamed decoded = Stream(bytes, pieces, false);
    EXPECT_TRUE(test::SameState(decoded.state, expected.state));
    EXPECT_EQ(decoded.replacements, expected.replacements);
}

struct SplitCase {
    const char* name;
    std::string_view bytes;
};

class StreamSplitTest : public testing::TestWithParam<SplitCase> {};

// Every split of the text into two pushes, and byte by byte.
TEST_P(StreamSplitTest, DecodesAsTheWholeTextWhereverTheBlocksEnd) {
    const std::string_view bytes = GetParam().bytes;
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
        SCOPED_TRACE(first);
        ExpectSameAsWholeText(bytes, {first, bytes.size()});
    }
    ExpectSameAsWholeText(bytes, {1});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StreamSplitTest,
    testing::Values(SplitCase{"CrLfAcrossBlocks", "JJ2YPM\r\nM2 1a3 0ff\r\ns1 80 40 64 2O\r\n"},
                    SplitCase{"EveryLineBreak",
                              "S1 80\rS2 8\nM2 1A\xE2\x80\xA8M4 0\xE2\x80\xA9M6 3\r\n\n\r"},
                    SplitCase{"ByteOrderMarkThenText", "\xEF\xBB\xBFS1 80 40 64 20"},
                    SplitCase{"ByteOrderMarkCut", "\xEF\xBBS1 8"},
                    SplitCase{"ByteOrderMarkLater", "S1 8\n\xEF\xBB\xBFM2"},
                    SplitCase{"TwoUnitCharacterShiftsColumns", "S1\xF0\x9F\x93\xA1"
                                                               "80 4O"},
                    SplitCase{"MalformedSequencesAndTheirPlaces",
                              "HI\nS2 8\xE2\x82 80\r\n\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF S1"},
                    SplitCase{"SequenceCutByTheEnd", "M2 1A3 \xF0\x9F\x93"},
                    SplitCase{"CallsignWithSpacesAndMore", "jj2 ypl\r\nJJ2YPM JJ2YPM\r\nJJ2YP"},
                    SplitCase{"SpacesAfterTheFields", "S2 80 FF 80 80 73      \r\n  M6 3C10A0 2"},
                    SplitCase{"LoneDoubtMarks", "?\nS1 8\r\n?\r\n?"}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Enough lines that every kind's table fills and most lines only count, in the plain stretches
// that are counted in bulk and in the rest, with lines and characters cut at every kind of
// block size.
TEST(StreamDecoderTest, DecodesAGeneratedCorpusAsTheWholeText) {
    const std::string corpus = test::GeneratedCorpus(6 << 20, 2018);
    std::mt19937 random(14);
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 200; ++i) {
        pieces.push_back(1 + random() % (i % 3 == 0 ? 17 : 300'000));
    }
    ExpectSameAsWholeText(corpus, pieces);
    ExpectSameAsWholeText(corpus, {1 << 18});
}

TEST(StreamDecoderTest, CountsStretchesOfPlainTelemetryInBulk) {
    // After a first hundred lines of each kind, a long plain stretch only counts; the kinds it
    // holds, its lines and its last callsign must come out as line by line.
    std::string log;
    for (int i = 0; i < 120; ++i) {
        log += "M2 001 002\r\nS1 80 40 64 20\r\nM4 005 02C\r\ns2 bc 1f 85 aa\r\nM6 3C1 0A0 2\r\n";
    }
    for (int i = 0; i < 5000; ++i) {
        log += i % 7 == 0 ? "jj2ypl\n" : (i % 3 == 0 ? "S2 80 80 80 80\n" : "m6 001 002 3\n");
    }
    log += "JJ2YPM JJ2YPM\nM4 1\n";
    const Streamed streamed = Stream(log, {1 << 18}, false);
    EXPECT_EQ(streamed.state.header, SatelliteHeader::Mother);
    EXPECT_EQ(streamed.state.table(FrameType::S2).count(), 120 + 1667 - 239);
    EXPECT_EQ(streamed.state.table(FrameType::M4).count(), 121);
    EXPECT_TRUE(test::SameState(streamed.state, test::DecodeWholeText(log).state));
}

TEST(StreamDecoderTest, ALineLongerThanAnyBlockKeepsItsStart) {
    std::string line = "S1 80";
    line.append(3 << 20, ' ');
    line += "40 64 20 trailing\r\n";
    const Streamed streamed = Stream(line, {1 << 16}, true);
    EXPECT_EQ(streamed.state.table(FrameType::S1).record(1),
              (FrameRecord{
                  {0x80 * 5.0 / 256, 0x40 * 4.096 / 200, 0x64 * 4.096 / 200, 0x20 * 4.096 / 200}}));
    ASSERT_EQ(streamed.findings.size(), 1u);
    EXPECT_EQ(streamed.findings[0].message, "characters after the last S1 field are ignored");
    EXPECT_EQ(streamed.findings[0].column, 5 + (3 << 20) + 10); // at "trailing"
}

} // namespace
} // namespace quorvel
