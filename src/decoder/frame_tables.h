/// @brief What one decoding pass leaves behind: a table of frame records per line kind, the
/// number of lines of each kind, and the unit whose callsign was copied last.
#pragma once

#include "channel_map.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel {

/// @brief One decoded telemetry line: four values; a kind fills only the fields of its channels.
struct FrameRecord {
    std::array<double, 4> fields{};
    friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

inline constexpr int FrameTableCapacity = 100;

/// @brief The records of one kind, at positions 1 to FrameTableCapacity. A pass restarts the
/// count but never empties the records: a position beyond the count keeps what an earlier pass
/// stored there.
class FrameTable {
public:
    /// Lines of this kind met in the last pass; may exceed the positions that hold records.
    std::int32_t count() const { return count_; }
    void setCount(std::int32_t count) { count_ = count; }

    /// Positions that hold records of the last pass: the count, at most FrameTableCapacity.
    int storedCount() const { return std::clamp<std::int32_t>(count_, 0, FrameTableCapacity); }

    /// Record at position n, 1 <= n <= FrameTableCapacity.
    const FrameRecord& record(int n) const { return records_.at(static_cast<std::size_t>(n - 1)); }
    FrameRecord& record(int n) { return records_.at(static_cast<std::size_t>(n - 1)); }

private:
    std::array<FrameRecord, FrameTableCapacity> records_{};
    std::int32_t count_ = 0;
};

/// @brief The sending unit named by the last callsign line of the text.
enum class SatelliteHeader : std::uint8_t { Empty, Mother, Daughter };

/// @brief The header as the chart caption shows it: "", "JJ2YPL (STARS-Me MOTHER)" or
/// "JJ2YPM (STARS-Me DAUGHTER)".
constexpr std::string_view SatelliteHeaderText(SatelliteHeader header) {
    switch (header) {
    case SatelliteHeader::Mother:
        return "JJ2YPL (STARS-Me MOTHER)";
    case SatelliteHeader::Daughter:
        return "JJ2YPM (STARS-Me DAUGHTER)";
    case SatelliteHeader::Empty:
        break;
    }
    return "";
}

/// @brief The decoder's state for the whole run: written only by DecodeTelemetryText, read by
/// the displays.
struct TelemetryState {
    std::array<FrameTable, FrameTypeCount> tables{};
    SatelliteHeader header = SatelliteHeader::Empty;

    const FrameTable& table(FrameType type) const { return tables[Index(type)]; }
    FrameTable& table(FrameType type) { return tables[Index(type)]; }
};

} // namespace quorvel
