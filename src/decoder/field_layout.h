/// @brief Where the fields of each kind of telemetry line sit, derived from the channel map: the
/// one layout the decoding pass, the line check and readers of beacon text outside the core
/// (the Morse beacon reader, the test generators) share.
#pragma once

#include "channel_map.h"

#include <array>

namespace quorvel {

/// @brief One field of a telemetry line.
struct FieldLayout {
    int firstCharacter; ///< 1-based, in the normalised line (the tag is characters 1 and 2)
    int width;          ///< hexadecimal digits
    int channel;        ///< its row of the channel map
};

/// @brief The fields of one kind, in line order.
struct KindLayout {
    std::array<FieldLayout, FieldsPerRecord> fields{};
    int fieldCount = 0;
    int lastCharacter = 0; ///< where the kind's last field ends

    constexpr const FieldLayout& field(int index) const {
        return fields[static_cast<std::size_t>(index)];
    }
};

/// @brief Every kind's layout, indexed by Index(FrameType).
inline constexpr std::array<KindLayout, FrameTypeCount> KindLayouts = [] {
    std::array<KindLayout, FrameTypeCount> layouts{};
    for (int k = 0; k < ChannelCount; ++k) {
        const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
        if (channel.shown()) {
            KindLayout& layout = layouts[Index(channel.kind)];
            layout.fields[static_cast<std::size_t>(layout.fieldCount++)] = {channel.firstCharacter,
                                                                            channel.width, k};
            layout.lastCharacter = channel.firstCharacter + channel.width - 1;
        }
    }
    return layouts;
}();

constexpr const KindLayout& LayoutOf(FrameType type) {
    return KindLayouts[Index(type)];
}

// Readers that write a line field after field rely on the fields following each other.
static_assert(
    [] {
        for (const KindLayout& layout : KindLayouts) {
            int next = 3;
            for (int f = 0; f < layout.fieldCount; ++f) {
                if (layout.field(f).firstCharacter != next) {
                    return false;
                }
                next += layout.field(f).width;
            }
        }
        return true;
    }(),
    "each kind's fields follow the tag and each other without a gap");

} // namespace quorvel
