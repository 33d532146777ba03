/// @brief What one decoding pass leaves behind: a table of frame records per line kind, the
/// number of lines of each kind, and the unit whose callsign was copied last.
#pragma once

#include "channel_map.h"
#include "log_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

/// @brief One decoded telemetry line; a kind fills only the fields of its channels.
struct FrameRecord {
    std::array<double, FieldsPerRecord> fields{};
    friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

inline constexpr int FrameTableCapacity = 100;

/// @brief The records of one kind, at positions 1 to FrameTableCapacity, each with the time its
/// line was received. A pass restarts the count but never empties the records: a position beyond
/// the count keeps what an earlier pass stored there.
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

    /// When the line of record n was received: the time of the nearest time line before it in
    /// the text, nothing when none came before it.
    const std::optional<ReceptionTime>& time(int n) const {
        return times_.at(static_cast<std::size_t>(n - 1));
    }
    void setTime(int n, const std::optional<ReceptionTime>& time) {
        times_.at(static_cast<std::size_t>(n - 1)) = time;
    }

private:
    std::array<FrameRecord, FrameTableCapacity> records_{};
    std::array<std::optional<ReceptionTime>, FrameTableCapacity> times_{};
    std::int32_t count_ = 0;
};

/// @brief The sending unit named by the last callsign line of the text.
enum class SatelliteHeader : std::uint8_t { Empty, Mother, Daughter };

/// @brief A callsign line: the callsign as the normalised line holds it, the unit it names, and
/// how the chart caption and the outputs name that unit.
struct Callsign {
    std::u16string_view text;
    SatelliteHeader header;
    std::string_view headerText;
};

inline constexpr std::array<Callsign, 2> Callsigns{{
    {u"JJ2YPL", SatelliteHeader::Mother, "JJ2YPL (STARS-Me MOTHER)"},
    {u"JJ2YPM", SatelliteHeader::Daughter, "JJ2YPM (STARS-Me DAUGHTER)"},
}};

static_assert(
    [] {
        for (const Callsign& callsign : Callsigns) {
            const std::string_view text = callsign.headerText;
            if (callsign.header == SatelliteHeader::Empty || text.size() <= callsign.text.size() ||
                text[callsign.text.size()] != ' ') {
                return false;
            }
            for (std::size_t i = 0; i < callsign.text.size(); ++i) {
                if (text[i] != callsign.text[i]) {
                    return false;
                }
            }
        }
        return true;
    }(),
    "a unit's header text starts with its callsign");

/// @brief The header as the chart caption shows it: "", "JJ2YPL (STARS-Me MOTHER)" or
/// "JJ2YPM (STARS-Me DAUGHTER)".
constexpr std::string_view SatelliteHeaderText(SatelliteHeader header) {
    for (const Callsign& callsign : Callsigns) {
        if (callsign.header == header) {
            return callsign.headerText;
        }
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

    /// The value of channel k (0 <= k < ChannelCount) in frame n of its kind,
    /// 1 <= n <= FrameTableCapacity.
    double channelValue(int k, int n) const {
        const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
        return table(channel.kind).record(n).fields[static_cast<std::size_t>(channel.field)];
    }
};

} // namespace quorvel
