/// @brief Turns the Morse decoder's events into beacon text lines, using what the beacon can
/// say to choose among close readings of doubtful characters, and saying which lines are sure.
#pragma once

#include "log_lines.h"
#include "morse_event.h"

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief One completed line of text: ASCII, upper case, no line end.
struct BeaconLine {
    /// As it is written into the log: a sure beacon line or other text as read; a beacon line
    /// with any character in doubt as its best reading behind "?" (DoubtfulLine).
    std::string text;
    double start = 0; ///< seconds: start of the line's first character
    double end = 0;   ///< seconds: end of its last character
    /// A callsign or telemetry line (sure or doubtful), not other text or a stray character.
    bool beacon = false;
    /// The characters of a doubtful line that were in doubt, their columns in `text`.
    std::vector<DoubtfulCharacter> doubts{};
    /// How much likelier (natural log) the line's best reading is than any reading that differs
    /// in one of its characters, for its least sure character; infinity when none differs, 0
    /// where the line is doubtful whatever the margin (cut short, a character guessed).
    float margin = std::numeric_limits<float>::infinity();
    /// What the decoder heard for the line: each character's best reading, word gaps as
    /// spaces, stray characters the line set aside included.
    std::string heard{};

    bool doubtful() const { return IsDoubtfulLine(text); }
    LineDoubt doubt() const { return {text, doubts}; }
    friend bool operator==(const BeaconLine&, const BeaconLine&) = default;
};

/// @brief The line as other text: what was heard, on a line of its own, written doubtful where
/// it would still read as a beacon line, so that the decoding pass never takes it as data.
BeaconLine OtherText(BeaconLine line);

/// @brief Lays one signal's decoded characters out as the beacon's lines: a callsign line on its
/// own, each tag (M2, S1, M4, S2, M6) starting a line followed by its fields in hexadecimal with
/// one space between fields, and anything else on lines of its own, kept as read. A telemetry
/// line is given out as soon as its last field is complete; a callsign line after its last
/// letter; other text with the next beacon line, after a long pause, or at finish.
///
/// The characters are read as a whole against what the beacon can say (the likeliest path
/// through the lines' positions): where a character has close readings, the one that fits
/// wins; a character that fits nowhere stands for the letter or nearest digit expected there,
/// or is noise set aside (given out on a line of its own after the line it interrupted); two
/// characters may make one; a line or field may end short where characters were lost.
///
/// A beacon line is sure when every character of its best reading beats every other reading
/// of the events by SureMargin or more, none was guessed (a letter or digit no reading gave, two
/// characters the decoder heard apart read as one), and the line is complete with its word gaps
/// where the fields end; otherwise it is written doubtful. A line that only looks
/// like a beacon line (other text starting with a tag) is written doubtful too, so that the
/// decoding pass never takes it as data.
class BeaconReader {
public:
    /// The margin (natural log) a character needs to be sure: e^6, about 400 to 1. The
    /// smallest at which no condition the benchmark measures has more than 1 % of its sure
    /// telemetry lines wrong (see the README).
    static constexpr float SureMargin = 6;

    BeaconReader();
    ~BeaconReader();
    BeaconReader(BeaconReader&&) noexcept;
    BeaconReader& operator=(BeaconReader&&) noexcept;

    void push(std::span<const MorseEvent> events);
    /// @brief The audio has ended: whatever is pending becomes lines.
    void finish();
    /// @brief The lines completed since the last call, oldest first.
    std::vector<BeaconLine> takeLines();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel::cw
