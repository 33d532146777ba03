/*
 * Tests how a raw reading becomes a double through Convert with its channel's formula, and how
 * NumberText, TwoDecimalsText, GeneralNumberText and RoundTripText write it. Doubles are compared
 * exactly, so each expected value is written as the same arithmetic in the same order as the
 * formula.
 */
#include "channel_map.h"
#include "number_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct ConversionCase {
    int channel;
    int raw;
    double stored;       ///< the exact double the formula gives in its written order
    const char* box;     ///< what the value box shows
    const char* general; ///< what the chart and the CSV receive
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, StoresAndShowsValue) {
    const ConversionCase& c = GetParam();
    // ChannelMap is indexed directly by the channel number in the case.
    const Channel& channel = ChannelMap[static_cast<std::size_t>(c.channel)];
    const double value = Convert(channel.conversion, c.raw);
    EXPECT_EQ(value, c.stored);
    // The box form depends on the channel: zero shows as "0.00" on channel 3 but as "0" on
    // channels 0 and 16.
    EXPECT_EQ(NumberText(value, channel.form), c.box);
    EXPECT_EQ(GeneralNumberText(value), c.general);
}

// Channel 11 at raw 255 gives 7546.164772…; the general text keeps 15 significant digits,
// "7546.16477272727", while the box rounds to two decimals.
INSTANTIATE_TEST_SUITE_P(Channels, ConversionTest,
                         testing::Values(ConversionCase{11, 255, 255.0 * 5 / 256 * 50 / 33 * 1000,
                                                        "7546.16", "7546.16477272727"},
                                         ConversionCase{10, 128, 5, "5.00", "5"},
                                         ConversionCase{13, 128, 2.5, "2.50", "2.5"},
                                         ConversionCase{3, 32, 0.625, "0.63", "0.625"},
                                         ConversionCase{4, 100, 100 * 4.096 / 200, "2.05", "2.048"},
                                         ConversionCase{6, 32, 0.65536, "0.66", "0.65536"},
                                         ConversionCase{12, 255, 9.9609375, "9.96", "9.9609375"},
                                         ConversionCase{0, 419, 419, "419", "419"},
                                         ConversionCase{16, 0, 0, "0", "0"},
                                         ConversionCase{3, 0, 0, "0.00", "0"}));

TEST(ConversionTest, CurrentFormulaKeepsItsWrittenOrder) {
    // Regrouping the factors changes the last bits: the order is part of the value.
    const double written = Convert(Conversion::Current, 255);
    EXPECT_EQ(written, 255.0 * 5 / 256 * 50 / 33 * 1000);
    // Grouping the constant factors first gives a double that differs in its last bits.
    EXPECT_NE(written, 255.0 * (5.0 / 256 * 50 / 33 * 1000));
}

struct TextCase {
    double value;
    const char* twoDecimals;
    const char* general;
};

class NumberTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(NumberTextTest, WritesBothForms) {
    EXPECT_EQ(TwoDecimalsText(GetParam().value), GetParam().twoDecimals);
    EXPECT_EQ(GeneralNumberText(GetParam().value), GetParam().general);
}

// Two decimals round halves away from zero (0.625 gives 0.63, -0.625 gives -0.63, 9.995 gives
// 10.00), and -0.001 gives "0.00" with no minus sign. The general form trims trailing zeros and
// never uses an exponent.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberTextTest,
    testing::Values(TextCase{0.625, "0.63", "0.625"}, TextCase{0.3125, "0.31", "0.3125"},
                    TextCase{5, "5.00", "5"}, TextCase{0, "0.00", "0"},
                    TextCase{0.005, "0.01", "0.005"}, TextCase{0.0049, "0.00", "0.0049"},
                    TextCase{9.995, "10.00", "9.995"}, TextCase{99.999, "100.00", "99.999"},
                    // 1.005 is a little below 1.005 in binary; it reads as a half and rounds so
                    TextCase{1.005, "1.01", "1.005"}, TextCase{-0.625, "-0.63", "-0.625"},
                    TextCase{-0.001, "0.00", "-0.001"}, TextCase{0.01953125, "0.02", "0.01953125"},
                    // no exponent, 15 significant digits
                    TextCase{1e-7, "0.00", "0.0000001"},
                    TextCase{123456789012345678.0, "123456789012346000.00", "123456789012346000"},
                    TextCase{1.0 / 3, "0.33", "0.333333333333333"},
                    TextCase{2.0 / 3 * 1000, "666.67", "666.666666666667"}));

TEST(NumberTextTest, UsesTheCallersDecimalSeparator) {
    // The separator is a caller's string; U+066B shows that it may be several UTF-8 bytes. An
    // integral value has no separator at all.
    EXPECT_EQ(TwoDecimalsText(0.625, ","), "0,63");
    EXPECT_EQ(GeneralNumberText(7546.164772727272, ","), "7546,16477272727");
    EXPECT_EQ(GeneralNumberText(419, ","), "419");
    EXPECT_EQ(GeneralNumberText(2.048, "\u066B"), "2\u066B048");
}

TEST(NumberTextTest, RoundTripReadsBackIdentically) {
    // RoundTripText must give a double that std::stod reads back bit for bit, including the
    // Current formula's value and 0.1.
    for (const double value : {2.048, 0.65536, 1.31072, 255.0 * 5 / 256 * 50 / 33 * 1000, 0.1}) {
        EXPECT_EQ(std::stod(RoundTripText(value)), value) << RoundTripText(value);
    }
    // An integral value is written without a decimal part.
    EXPECT_EQ(RoundTripText(419), "419");
}

} // namespace
} // namespace quorvel
