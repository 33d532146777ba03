/// @brief Turns the Morse decoder's events into beacon text lines, using what the beacon can
/// say to choose among close readings of doubtful characters.
#pragma once

#include "morse_decoder.h"

#include <span>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief One completed line of beacon text: ASCII, upper case, no line end.
struct BeaconLine {
    std::string text;
    double start = 0; ///< seconds: start of the line's first character
    double end = 0;   ///< seconds: end of its last character
    friend bool operator==(const BeaconLine&, const BeaconLine&) = default;
};

/// @brief Lays the decoded characters out as the beacon's lines: a callsign line on its own,
/// each tag (M2, S1, M4, S2, M6) starting a line followed by its fields in hexadecimal with
/// one space between fields, and anything else on lines of its own, kept as read. A telemetry
/// line is given out as soon as its last field is complete; a callsign line after its last
/// letter; other text with the next beacon line, after a long pause, or at finish.
///
/// The characters are read as a whole against what the beacon can say (the likeliest path
/// through the lines' positions): where a character has close readings, the one that fits
/// wins; a character that fits nowhere stands for the letter or nearest digit expected there,
/// or is noise set aside (given out on a line of its own after the line it interrupted); two
/// characters may make one; a line or field may end short where characters were lost.
class BeaconReader {
public:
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
