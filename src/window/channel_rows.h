/// @brief Where the window puts its channel rows, each an option button, a value box and a unit
/// label: the one table the window builds the rows from and the keyboard and screen readers
/// take their order from.
#pragma once

#include "channel_map.h"

#include <array>

namespace quorvel {

/// Top edge of each row, in the panel, top to bottom.
inline constexpr std::array<int, 5> ChannelRowTops{24, 40, 56, 72, 88};
inline constexpr int NoChannel = -1;

/// One column of channel rows: where its option buttons, value boxes and unit labels start,
/// and which channel each row shows, top to bottom.
struct ChannelColumn {
    int optionX;
    int valueBoxX;
    int unitLabelX;
    bool inTelemetryPanel;
    std::array<int, ChannelRowTops.size()> channels;
};

/// The columns, left to right.
inline constexpr std::array<ChannelColumn, 4> ChannelColumns{{
    {8, 136, 184, true, {0, 1, 7, 8, 16}},
    {224, 352, 400, true, {3, 10, 11, 12, 13}},
    {440, 568, 616, true, {4, 5, 6, 14, 15}},
    // The two slots the beacon never fills keep their controls so that channel numbers index
    // the arrays, but sit right of the client area, hidden.
    {728, 856, 904, false, {2, 9, NoChannel, NoChannel, NoChannel}},
}};

inline constexpr int ShownChannelCount = [] {
    int shown = 0;
    for (const Channel& channel : ChannelMap) {
        shown += channel.shown() ? 1 : 0;
    }
    return shown;
}();

/// @brief The channels of the telemetry panel in reading order: down each column, columns left
/// to right.
inline constexpr std::array<int, ShownChannelCount> ChannelReadingOrder = [] {
    std::array<int, ShownChannelCount> order{};
    std::size_t next = 0;
    for (const ChannelColumn& column : ChannelColumns) {
        for (const int k : column.channels) {
            if (column.inTelemetryPanel && k != NoChannel) {
                order[next++] = k;
            }
        }
    }
    return order;
}();

static_assert(
    [] {
        std::array<int, ChannelCount> rows{};
        int previousX = -1;
        for (const ChannelColumn& column : ChannelColumns) {
            if (column.optionX <= previousX) {
                return false;
            }
            previousX = column.optionX;
            for (const int k : column.channels) {
                if (k == NoChannel) {
                    continue;
                }
                if (k < 0 || k >= ChannelCount ||
                    column.inTelemetryPanel != ChannelMap[static_cast<std::size_t>(k)].shown()) {
                    return false;
                }
                ++rows[static_cast<std::size_t>(k)];
            }
        }
        for (std::size_t i = 1; i < ChannelRowTops.size(); ++i) {
            if (ChannelRowTops[i] <= ChannelRowTops[i - 1]) {
                return false;
            }
        }
        for (const int count : rows) {
            if (count != 1) {
                return false;
            }
        }
        return true;
    }(),
    "every channel has one row, in the telemetry panel exactly when it is shown, and columns "
    "and rows run left to right and top to bottom");

} // namespace quorvel
