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
