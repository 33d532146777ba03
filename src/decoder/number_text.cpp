/*
 * Turns doubles into text for display. GeneralNumberText writes a value rounded to 15 significant
 * digits in positional form, never with an exponent. TwoDecimalsText rounds the magnitude on the
 * thousandths digit, so halves go away from zero. Both go through ToDecimal, which yields a digit
 * string and an exponent. DigitAt indexes these by decimal place, reading '0' outside the digits,
 * so the loops can run over any range of places. RoundTripText instead gives the shortest text
 * that reads back to the same double.
 */
#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace quorvel {
namespace {

constexpr int SignificantDigits = 15;

/// A finite non-zero magnitude as 15 significant decimal digits d1 d2 ... d15 and the decimal
/// exponent of d1: value = 0.d1d2...d15 * 10^(exponent + 1).
struct Decimal {
    std::string digits; ///< no trailing zeros; empty for zero
    int exponent = 0;
};

Decimal ToDecimal(double magnitude) {
    Decimal decimal;
    if (magnitude == 0 || !std::isfinite(magnitude)) {
        return decimal;
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::scientific, SignificantDigits - 1);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            decimal.digits += c;
        }
    }
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    decimal.exponent);
    while (!decimal.digits.empty() && decimal.digits.back() == '0') {
        decimal.digits.pop_back();
    }
    return decimal;
}

/// Digit i of the decimal counted from the decimal point: i = 0 is the units, -1 the tenths.
char DigitAt(const Decimal& decimal, int place) {
    // With digits "12345" and exponent 3: place 0 gives index 3 ('4'), place -1 gives '5', and
    // place 4 gives index -1 ('0').
    const int index = decimal.exponent - place;
    if (index < 0 || index >= static_cast<int>(decimal.digits.size())) {
        return '0';
    }
    return decimal.digits[static_cast<std::size_t>(index)];
}

/// Integer part and fraction digits written out positionally.
std::string Positional(const std::string& integerDigits, const std::string& fraction, bool negative,
                       std::string_view separator) {
    std::string text = negative ? "-" : "";
    text += integerDigits.empty() ? "0" : integerDigits;
    if (!fraction.empty()) {
        text += separator;
        text += fraction;
    }
    return text;
}

} // namespace

std::string GeneralNumberText(double value, std::string_view decimalSeparator) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    const Decimal decimal = ToDecimal(std::fabs(value));
    if (decimal.digits.empty()) {
        return "0";
    }
    std::string integerDigits;
    // A value below 1 has a negative exponent, so this loop adds nothing and Positional writes
    // "0".
    for (int place = decimal.exponent; place >= 0; --place) {
        integerDigits += DigitAt(decimal, place);
    }
    std::string fraction;
    // For "12345" with exponent 3, lastPlace is -1 and the fraction is "5": "1234.5". For 1.2e20
    // it is 19, so no fraction is written and the integer loop pads with zeros.
    const int lastPlace = decimal.exponent - static_cast<int>(decimal.digits.size()) + 1;
    for (int place = -1; place >= lastPlace; --place) {
        fraction += DigitAt(decimal, place);
    }
    return Positional(integerDigits, fraction, value < 0, decimalSeparator);
}

std::string TwoDecimalsText(double value, std::string_view decimalSeparator) {
    if (!std::isfinite(value)) {
        return GeneralNumberText(value, decimalSeparator);
    }
    const Decimal decimal = ToDecimal(std::fabs(value));
    // Digits from the highest place down to the hundredths, then round on the thousandths.
    std::string digits;
    // Starting at place 0 or higher always gives a units digit. For 0.005 (exponent -3), the
    // digits are "000", and the thousandths '5' rounds them to "001", written as "0.01".
    for (int place = std::max(decimal.exponent, 0); place >= -2; --place) {
        digits += DigitAt(decimal, place);
    }
    if (DigitAt(decimal, -3) >= '5') {
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
            digits[static_cast<std::size_t>(i--)] = '0';
        }
        // A carry through every digit adds a new leading one: 9.995 gives "999" and then "1000",
        // written as "10.00".
        if (i < 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[static_cast<std::size_t>(i)];
        }
    }
    const std::string integerDigits = digits.substr(0, digits.size() - 2);
    // A negative value that rounds to all zeros, such as -0.001, is written "0.00" without a sign.
    const bool negative = value < 0 && digits.find_first_not_of('0') != std::string::npos;
    return Positional(integerDigits, digits.substr(digits.size() - 2), negative, decimalSeparator);
}

std::string NumberText(double value, TextForm form, std::string_view decimalSeparator) {
    return form == TextForm::TwoDecimals ? TwoDecimalsText(value, decimalSeparator)
                                         : GeneralNumberText(value, decimalSeparator);
}

std::string RoundTripText(double value) {
    std::array<char, 64> buffer{};
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

} // namespace quorvel
