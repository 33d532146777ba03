/// @brief Generated beacon logs of a given size, for the benchmarks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvel {

/// @brief A log of about `characters` UTF-16 code units: passes of callsign, telemetry lines of
/// every kind and the odd operator's note, CR LF line ends, as a text box would hold it.
std::u16string GeneratedBeaconLog(std::size_t characters);

/// @brief The same log as a file of `bytes` bytes (ASCII, so as many characters).
void WriteBeaconLog(const std::filesystem::path& path, std::size_t bytes);

/// @brief A file of `bytes` bytes that is one line: telemetry fields without a line break.
void WriteSingleLine(const std::filesystem::path& path, std::size_t bytes);

} // namespace quorvel
