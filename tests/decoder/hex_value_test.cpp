#include "decoder.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct HexCase {
    std::u16string_view text;
    std::int32_t expected;
};

class HexValueTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexValueTest, ReadsField) {
    EXPECT_EQ(HexValue(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, HexValueTest,
                         testing::Values(HexCase{u"1A3", 419}, HexCase{u"0FF", 255},
                                         HexCase{u"7", 7}, HexCase{u"", 0}, HexCase{u"1a3", 419},
                                         // prefixes are stripped, in either case
                                         HexCase{u"0x1A", 26}, HexCase{u"0X1A", 26},
                                         HexCase{u"&H1A", 26}, HexCase{u"&h1a", 26},
                                         HexCase{u"0X", 0}, HexCase{u"&H", 0},
                                         // reading stops at the first character that is not a digit
                                         HexCase{u"1G2", 1}, HexCase{u"G12", 0}, HexCase{u"2O", 2},
                                         HexCase{u"\u0661", 0}, HexCase{u"FFF", 4095},
                                         // long texts keep the low 32 bits, never overflow
                                         HexCase{u"FFFFFFFF", -1},
                                         HexCase{u"123456789", 0x23456789}));

} // namespace
} // namespace quorvel
