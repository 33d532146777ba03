/// @brief Texts drawn at random for the Morse tests and the benchmark: what the beacon sends, and
/// what an ordinary ham QSO beside it sounds like. Seeded through the caller's generator.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace quorvel::cw {

/// @brief A beacon transmission: one unit's callsign line, then `lines` telemetry lines of that
/// unit's kinds in the order it sends them (the mother unit M2, M4, M6; the daughter S1, S2),
/// starting anywhere in that order, every field random hexadecimal; the callsign again every
/// twelve lines. One line to a line, each ended by "\n".
std::string RandomBeaconText(std::mt19937_64& random, int lines);

/// @brief One over of a QSO: which of the two stations sends it, and what.
struct Over {
    int station = 0; ///< 0 or 1
    std::string text;
};

/// @brief An ordinary QSO between two stations, as it goes on the air: a call, the answer, the
/// exchange (RST such as 579, name, QTH, rig, power, weather) and the goodbyes ("TU 73"),
/// with random calls, names and places, and its usual abbreviations and procedure signs run
/// together as letters.
std::vector<Over> RandomQso(std::mt19937_64& random);

} // namespace quorvel::cw
