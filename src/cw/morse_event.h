/// @brief What the Morse decoder gives out: characters with their close readings and word
/// gaps, each from one of the signals it follows. Every stage and the beacon reader speak this,
/// without the decoder that composes them.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief One way to read a group of marks, and how likely it is: the natural log of its
/// probability relative to the group's best reading (0 for the best, negative for the others;
/// the best is negative too where the marks as heard spell no character and only a dear change
/// to them makes one).
struct Reading {
    std::string text; ///< usually one character; two or more when a gap inside the group may
                      ///< have been a break between characters; empty (never first) when the
                      ///< marks may have been noise
    float logLikelihood = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
};

/// @brief What the decoder found: a character (a group of marks) or a word gap.
struct MorseEvent {
    enum class Kind : unsigned char { Character, WordGap };
    Kind kind = Kind::Character;
    double start = 0; ///< seconds from the first sample pushed
    double end = 0;
    /// For a character, its readings, best first (never empty): the best is what a plain
    /// decoder would print, the others are close readings for the beacon reader to choose from.
    /// Empty for a word gap.
    std::vector<Reading> readings;
    /// The signal it came from: the same number for as long as the decoder follows that signal,
    /// never used again for another. Signals keyed at once in the passband have different
    /// numbers, so their texts can be read apart.
    int signal = 0;
    double toneHz = 0; ///< the signal's tone at the event's end

    /// The best reading of a character, a space for a word gap.
    const std::string& text() const {
        static const std::string space = " ";
        return kind == Kind::WordGap ? space : readings.front().text;
    }
};

} // namespace quorvel::cw
