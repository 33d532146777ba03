/*
 * Tests Utf8ToUtf16, which drops a leading byte-order mark, turns two- to four-byte sequences into
 * one or two UTF-16 units, and replaces each malformed sequence with a single U+FFFD. Given a
 * Utf8Replacements pointer, it also counts the replacements and records where the first one falls.
 * Utf8Notice turns that count and place into a message naming the file.
 */
#include "utf8.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Utf8Case {
    std::string_view bytes;
    std::u16string_view text;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Decodes) {
    EXPECT_EQ(Utf8ToUtf16(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Test,
    testing::Values(Utf8Case{"M2 1A3", u"M2 1A3"}, Utf8Case{"\xEF\xBB\xBFS1", u"S1"},
                    Utf8Case{"\xC3\xA9", u"\u00E9"}, Utf8Case{"\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"\xF0\x9F\x93\xA1", u"\U0001F4E1"},
                    // malformed: lone continuation, truncated, overlong, surrogate, too high
                    Utf8Case{"\x80S1", u"\uFFFDS1"}, Utf8Case{"\xE2\x82", u"\uFFFD"},
                    Utf8Case{"\xC0\xAF", u"\uFFFD"}, Utf8Case{"\xED\xA0\x80", u"\uFFFD"},
                    Utf8Case{"\xF4\x90\x80\x80", u"\uFFFD"}, Utf8Case{"\xFF", u"\uFFFD"}));

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

struct ReplacementCase {
    std::string_view bytes;
    Utf8Replacements replacements;
};

class Utf8ReplacementTest : public testing::TestWithParam<ReplacementCase> {};

// Places are counted as the line check counts them: lines end at any line break, columns are
// UTF-16 code units after the byte-order mark.
TEST_P(Utf8ReplacementTest, CountsThemAndPlacesTheFirst) {
    // The -1 values show that every field is overwritten, even when nothing was replaced.
    Utf8Replacements replacements{-1, {-1, -1}};
    Utf8ToUtf16(GetParam().bytes, &replacements);
    EXPECT_EQ(replacements, GetParam().replacements);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8ReplacementTest,
    testing::Values(ReplacementCase{"S1 80\r\n\xEF\xBF\xBD", {0, {}}}, // a U+FFFD that was sent
                    ReplacementCase{"\xEF\xBB\xBF\xFF", {1, {1, 1}}},
                    ReplacementCase{"S1\r\nS2 \xE2\x82\xC0\xAF\xFF", {3, {2, 4}}},
                    ReplacementCase{"a\rb\nc\xE2\x80\xA8\xF0\x9F\x93\xA1\x80", {1, {4, 3}}},
                    ReplacementCase{"\r\n\r\xF4\x90\x80\x80", {1, {3, 1}}}));

TEST(Utf8NoticeTest, SaysHowManyAndWhere) {
    // No replacements give empty text; one gives the singular form, and several give the plural
    // with "the first at".
    EXPECT_EQ(Utf8Notice("log.txt", {}), "");
    EXPECT_EQ(Utf8Notice("log.txt", {1, {2, 5}}),
              "log.txt: 1 invalid UTF-8 sequence read as U+FFFD, at line 2, column 5");
    EXPECT_EQ(Utf8Notice("log.txt", {3, {2, 5}}),
              "log.txt: 3 invalid UTF-8 sequences read as U+FFFD, the first at line 2, column 5");
}

} // namespace
} // namespace quorvel
