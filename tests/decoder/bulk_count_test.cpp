/*
 * Checks that every bulk counter this processor offers reads a stretch of log bytes exactly as a
 * plain line-by-line reference does. Both report the lines counted, a count per frame kind, where
 * callsign-like lines start, and the first irregular place. LineByLine builds the expected value.
 * Hand-written cases cover break styles, letter case and irregular lines, and a randomized test
 * cuts stretches from a generated log. CountInBulk takes a counter, the byte before the stretch,
 * the stretch, and the bytes after it.
 */
#include "bulk_count.h"

#include "bulk_counted.h"
#include "whole_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvel::detail {
namespace {

using test::BulkCounted;
using test::CountInBulk;
using test::NoPlace;

/// What a count finds, one line after another: lines start at the stretch's start, after LF, and
/// after CR unless a LF follows; a line is judged by its first byte and the byte after it, and
/// one that starts with "#" is read on its own.
BulkCounted LineByLine(std::string_view stretch, std::string_view after) {
    // The second byte of a line that starts on the stretch's last byte lies in `after`, so the two
    // are joined. With an empty `after`, bytes[at + 1] reads the string's terminating null, which
    // matches no tag.
    const std::string bytes = std::string(stretch) + std::string(after);
    BulkCounted counted;
    // Keeps the smallest position seen, so the result is the first irregular byte or line start
    // whichever order they were met in.
    const auto irregular = [&counted](std::ptrdiff_t at) {
        if (counted.irregular == NoPlace || at < counted.irregular) {
            counted.irregular = at;
        }
    };
    for (std::size_t at = 0; at < stretch.size(); ++at) {
        // A non-ASCII byte is irregular wherever it sits, even mid-line: in "S1 8\nHI \xC3\xA9" it
        // is found at 8.
        if (static_cast<unsigned char>(stretch[at]) >= 0x80) {
            irregular(static_cast<std::ptrdiff_t>(at));
        }
        // A CR starts a line only if no LF follows, so CR LF yields one line start, after the LF.
        const bool start =
            at == 0 || stretch[at - 1] == '\n' || (stretch[at - 1] == '\r' && stretch[at] != '\n');
        if (!start) {
            continue;
        }
        ++counted.lines;
        const char first = bytes[at];
        const char second = bytes[at + 1];
        // In "S1 8\r\n S2 8" the second line starts with a space at 6, giving irregular place 6.
        if (first == ' ' || first == '#' || second == ' ') {
            irregular(static_cast<std::ptrdiff_t>(at));
        }
        // Only the first byte is upper-cased, so "s1" counts as S1 while the second byte must
        // match the tag exactly.
        for (const FrameKind& kind : FrameKinds) {
            counted.kinds[Index(kind.type)] +=
                AsciiUpper(first) == kind.tag[0] && second == kind.tag[1];
        }
        // Both bytes are upper-cased, so "jj" and "jJ" count and "Jx" does not: "jj2ypl\r\nJJ2YPM
        // JJ2YPM\nJx\nxJJ\rjJ\n" gives 0, 8 and 29.
        if (AsciiUpper(first) == 'J' && AsciiUpper(second) == 'J') {
            counted.callsignStarts.push_back(static_cast<std::ptrdiff_t>(at));
        }
    }
    // An irregular stretch keeps nothing but its place: no kinds, zero lines, no callsign starts,
    // as the cases expecting {{}, 0, 6, {}} require of every counter.
    if (counted.irregular != NoPlace) {
        return {{}, 0, counted.irregular, {}};
    }
    return counted;
}

// Lines run from 4 to 73 bytes, so their CR LF pairs fall at shifting offsets relative to any
// counter's step.
std::string LinesOfEveryLength() {
    std::string lines;
    for (int spaces = 0; spaces < 70; ++spaces) {
        lines += "S1" + std::string(static_cast<std::size_t>(spaces), ' ') + "\r\n";
    }
    return lines;
}

struct CountCase {
    const char* name;
    std::string stretch;
    std::string after;
    BulkCounted expected;
};

void PrintTo(const CountCase& test, std::ostream* out) {
    *out << test.name;
}

class BulkCountTest : public testing::TestWithParam<CountCase> {};

// The byte before the stretch never ends a line here: its first line starts whatever it is.
TEST_P(BulkCountTest, EveryWidthCountsAsLineByLine) {
    const CountCase& test = GetParam();
    if (BulkCounters().empty()) {
        GTEST_SKIP() << "this processor counts line by line only";
    }
    // The reference is checked first, so a mismatch in the loop below points at a counter rather
    // than at LineByLine.
    EXPECT_EQ(LineByLine(test.stretch, test.after), test.expected);
    for (const BulkCounter& counter : BulkCounters()) {
        SCOPED_TRACE(counter.width);
        EXPECT_EQ(CountInBulk(counter, 'x', test.stretch, test.after), test.expected);
    }
}

// Kind counts are listed in the order M2, S1, M4, S2, M6. In EveryLineBreakEndsOneLine, lines
// start at 0, 1, 3, 6, 10, 11 and 14, giving 7 lines, one M2 and three S1.
INSTANTIATE_TEST_SUITE_P(
    Stretches, BulkCountTest,
    testing::Values(
        CountCase{"KindsInEitherCase",
                  "M2 1\r\ns1 8\r\nm4 0\r\nS2 8\nm6 3\rS3 1\r\nHI\r\n",
                  "",
                  {{1, 1, 1, 1, 1}, 7, NoPlace, {}}},
        CountCase{"EveryLineBreakEndsOneLine",
                  "\n\r\nS1\rS1\r\n\rM2\nS1\n",
                  "",
                  {{1, 3, 0, 0, 0}, 7, NoPlace, {}}},
        CountCase{"CrLfAtEveryStepBoundary",
                  LinesOfEveryLength(),
                  "",
                  {{0, 70, 0, 0, 0}, 70, NoPlace, {}}},
        CountCase{"CallsignStartsInEitherCase",
                  "jj2ypl\r\nJJ2YPM JJ2YPM\nJx\nxJJ\rjJ\n",
                  "",
                  {{}, 5, NoPlace, {0, 8, 29}}},
        CountCase{"SpaceFirst", "S1 8\r\n S2 8\r\n", "", {{}, 0, 6, {}}},
        CountCase{"SpaceSecond", "S1 8\r\nS 2 8\r\n", "", {{}, 0, 6, {}}},
        CountCase{"TimeLine", "S1 8\r\n#2026-12-13T10:22:05Z\r\n", "", {{}, 0, 6, {}}},
        CountCase{"HashLater", "S1 8 #\r\nHI #\r\n", "", {{0, 1, 0, 0, 0}, 2, NoPlace, {}}},
        CountCase{"NonAsciiAnywhere", "S1 8\nHI \xC3\xA9 73\n", "", {{}, 0, 8, {}}},
        CountCase{
            "SpacesLaterAreFine", "S1 80 40\nM2  1A3\n", "", {{1, 1, 0, 0, 0}, 2, NoPlace, {}}},
        CountCase{"BytesAfterTheStretchAreNotItsOwn",
                  "S1 8\r\n",
                  "\xFF S2 \xC3\xA9",
                  {{0, 1, 0, 0, 0}, 1, NoPlace, {}}}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// Stretches of a generated log at random places: every width finds what reading line by line
// finds, irregular or not.
TEST(BulkCountTest, EveryWidthCountsAGeneratedLogAsLineByLine) {
    const std::string corpus = test::GeneratedCorpus(1 << 20, 5);
    std::mt19937 random(9);
    for (int i = 0; i < 2000; ++i) {
        // Starting at 1 or later leaves a real byte before the stretch, and the 5000 margin keeps
        // the stretch plus 40 bytes after it inside the corpus.
        const std::size_t from = 1 + random() % (corpus.size() - 5000);
        std::size_t to = from + 1 + random() % 4000;
        // Walks back so the stretch ends right after a CR or LF.
        while (to > from && corpus[to - 1] != '\r' && corpus[to - 1] != '\n') {
            --to;
        }
        // Skips stretches with no break, and those ending between a CR and its LF, where the
        // stretch would split one break in two.
        if (to == from || (corpus[to - 1] == '\r' && corpus[to] == '\n')) {
            continue;
        }
        const std::string_view stretch = std::string_view(corpus).substr(from, to - from);
        const std::string_view after = std::string_view(corpus).substr(to, 40);
        const BulkCounted expected = LineByLine(stretch, after);
        for (const BulkCounter& counter : BulkCounters()) {
            // The corpus's own preceding byte is passed, unlike the fixed 'x' of the hand-written
            // cases.
            ASSERT_EQ(CountInBulk(counter, corpus[from - 1], stretch, after), expected)
                << counter.width << " at " << from;
        }
    }
}

} // namespace
} // namespace quorvel::detail
