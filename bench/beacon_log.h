/// @brief Generated beacon logs of a given size, for the benchmarks.
#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

/// @brief A log of about `characters` UTF-16 code units: passes of callsign, telemetry lines of
/// every kind and the odd operator's note, CR LF line ends, as a text box would hold it.
std::u16string GeneratedBeaconLog(std::size_t characters);

} // namespace quorvel
