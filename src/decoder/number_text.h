/// @brief The two ways a value box writes a number.
#pragma once

#include "channel_map.h"

#include <string>
#include <string_view>

namespace quorvel {

/// @brief The value rounded to 15 significant digits, written without an exponent, trailing
/// zeros and a trailing separator dropped: 7546.164772727272... gives "7546.16477272727".
std::string GeneralNumberText(double value, std::string_view decimalSeparator = ".");

/// @brief The value with exactly two decimals, halves rounded away from zero: 0.625 gives
/// "0.63", 5 gives "5.00". Rounding works on the value's 15-significant-digit decimal form, so
/// a value that reads as a half (1.005) rounds as a half.
std::string TwoDecimalsText(double value, std::string_view decimalSeparator = ".");

/// @brief The value in the given form.
std::string NumberText(double value, TextForm form, std::string_view decimalSeparator = ".");

/// @brief The shortest text that reads back as the identical double (for machine output).
std::string RoundTripText(double value);

} // namespace quorvel
