/// @brief The Morse code: each character's pattern of dots and dashes, and the timing of
/// marks and gaps in dot lengths. Shared by the decoder and the generator.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::cw {

struct MorseSymbol {
    char character;
    std::string_view pattern; ///< '.' for a dot, '-' for a dash
};

// clang-format off
inline constexpr std::array<MorseSymbol, 54> MorseAlphabet{{
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},
    {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"}, {'4', "....-"}, {'5', "....."},
    {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'\'', ".----."}, {'!', "-.-.--"},
    {'/', "-..-."}, {'(', "-.--."}, {')', "-.--.-"}, {'&', ".-..."}, {':', "---..."},
    {';', "-.-.-."}, {'=', "-...-"}, {'+', ".-.-."}, {'-', "-....-"}, {'_', "..--.-"},
    {'"', ".-..-."}, {'$', "...-..-"}, {'@', ".--.-."},
}};
// clang-format on

/// Dot lengths of the parts of Morse timing.
inline constexpr double DotUnits = 1;
inline constexpr double DashUnits = 3;
inline constexpr double ElementGapUnits = 1;
inline constexpr double CharacterGapUnits = 3;
inline constexpr double WordGapUnits = 7;
/// PARIS: a word of 50 dot lengths, so a dot lasts 1.2 / WPM seconds.
constexpr double DotSeconds(double wpm) {
    return 1.2 / wpm;
}

inline constexpr int MaxPatternLength = 7;

/// @brief The pattern of a character (either case), or an empty view when it has none.
constexpr std::string_view PatternOf(char character) {
    if (character >= 'a' && character <= 'z') {
        character = static_cast<char>(character - 'a' + 'A');
    }
    for (const MorseSymbol& symbol : MorseAlphabet) {
        if (symbol.character == character) {
            return symbol.pattern;
        }
    }
    return {};
}

/// @brief Patterns as bits (dash = 1, first element lowest) with a leading 1 above the last
/// element, so that every pattern up to MaxPatternLength elements has its own index below 256.
constexpr unsigned PatternIndex(std::string_view pattern) {
    unsigned index = 1u << pattern.size();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '-') {
            index |= 1u << i;
        }
    }
    return index;
}

/// @brief The character of each pattern index; 0 where no character has that pattern.
inline constexpr auto CharacterByPattern = [] {
    std::array<char, 1u << (MaxPatternLength + 1)> table{};
    for (const MorseSymbol& symbol : MorseAlphabet) {
        table[PatternIndex(symbol.pattern)] = symbol.character;
    }
    return table;
}();

} // namespace quorvel::cw
