/// @brief The beacon's vocabulary: line kinds, frame records and tables, and the one channel map
/// that the decoder, the window and the command-line tool all read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

/// @brief The five kinds of telemetry line, in the order the beacon defines them.
enum class FrameType : std::uint8_t { M2, S1, M4, S2, M6 };

/// @brief One kind of telemetry line and the two-character tag that starts its lines.
struct FrameKind {
    FrameType type;
    std::string_view tag;
};

/// @brief Every kind, in the order of FrameType: the one list the decoder, the writers and the
/// displays walk.
inline constexpr std::array<FrameKind, 5> FrameKinds{{
    {FrameType::M2, "M2"},
    {FrameType::S1, "S1"},
    {FrameType::M4, "M4"},
    {FrameType::S2, "S2"},
    {FrameType::M6, "M6"},
}};

inline constexpr int FrameTypeCount = static_cast<int>(FrameKinds.size());

constexpr std::size_t Index(FrameType type) {
    return static_cast<std::size_t>(type);
}

/// @brief The two-character tag that starts a line of this kind ("M2", "S1", ...).
constexpr std::string_view FrameTypeTag(FrameType type) {
    return FrameKinds[Index(type)].tag;
}

// The decoder finds a line's kind by indexing with its tag's letter and digit.
static_assert(
    [] {
        for (std::size_t i = 0; i < FrameKinds.size(); ++i) {
            const std::string_view tag = FrameKinds[i].tag;
            if (Index(FrameKinds[i].type) != i || tag.size() != 2 || tag[0] < 'A' || tag[0] > 'Z' ||
                tag[1] < '0' || tag[1] > '9') {
                return false;
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (FrameKinds[j].tag == tag) {
                    return false;
                }
            }
        }
        return true;
    }(),
    "FrameKinds lists each FrameType once, in order, with a distinct capital-and-digit tag");

/// @brief How a raw field count becomes an engineering value. Each formula is evaluated left
/// to right in double precision, exactly as written: regrouping it changes the last bits.
enum class Conversion : std::uint8_t {
    Raw,            ///< the count itself (times, counters, condition words)
    Rssi,           ///< raw * 5 / 256: ADC volts of the receiver's signal-strength output
    Gps,            ///< raw * 4.096 / 200: GPS receiver output
    DoubledVoltage, ///< raw * 5 / 256 * 2: a bus voltage read through a 1:2 divider
    Current,        ///< raw * 5 / 256 * 50 / 33 * 1000: shunt volts to milliamperes
    Voltage,        ///< raw * 5 / 256: ADC volts
};

constexpr double Convert(Conversion conversion, double raw) {
    switch (conversion) {
    case Conversion::Raw:
        return raw;
    case Conversion::Rssi:
    case Conversion::Voltage:
        return raw * 5 / 256;
    case Conversion::Gps:
        return raw * 4.096 / 200;
    case Conversion::DoubledVoltage:
        return raw * 5 / 256 * 2;
    case Conversion::Current:
        return raw * 5 / 256 * 50 / 33 * 1000;
    }
    return raw;
}

/// @brief How a value box writes a channel's value.
enum class TextForm : std::uint8_t {
    GeneralNumber, ///< 15 significant digits, no exponent, no trailing zeros
    TwoDecimals,   ///< "0.00", halves rounded away from zero
};

inline constexpr int ChannelCount = 17;

/// @brief Values in one frame record: no kind has more fields than this.
inline constexpr int FieldsPerRecord = 4;

/// @brief One channel slot: where its field sits in a line of its kind and how it is shown.
struct Channel {
    std::string_view caption; ///< empty for the two slots that are never shown
    std::string_view unit;    ///< unit label; empty when the value has none
    FrameType kind;
    int field;          ///< record field, the channel number minus its group's first
    int firstCharacter; ///< 1-based position in the normalised line; 0 when never read
    int width;          ///< hexadecimal digits of the field; 0 when never read
    Conversion conversion;
    TextForm form;

    constexpr bool shown() const { return width > 0; }
};

// clang-format off
/// @brief The channel map, indexed by channel number. Channels 2 and 9 are slots that the
/// beacon never fills: they exist so that channel numbers stay those of the display.
inline constexpr std::array<Channel, ChannelCount> ChannelMap{{
    {"Satellite Time",     "",   FrameType::M2, 0, 3, 3, Conversion::Raw,            TextForm::GeneralNumber},
    {"Satellite Time",     "",   FrameType::M2, 1, 6, 3, Conversion::Raw,            TextForm::GeneralNumber},
    {"",                   "",   FrameType::M2, 2, 0, 0, Conversion::Raw,            TextForm::GeneralNumber},
    {"RSSI",               "",   FrameType::S1, 0, 3, 2, Conversion::Rssi,           TextForm::TwoDecimals},
    {"GPS Data X",         "",   FrameType::S1, 1, 5, 2, Conversion::Gps,            TextForm::TwoDecimals},
    {"GPS Data Y",         "",   FrameType::S1, 2, 7, 2, Conversion::Gps,            TextForm::TwoDecimals},
    {"GPS Data Z",         "",   FrameType::S1, 3, 9, 2, Conversion::Gps,            TextForm::TwoDecimals},
    {"Resets COMM",        "",   FrameType::M4, 0, 3, 3, Conversion::Raw,            TextForm::GeneralNumber},
    {"RX Cmds Count",      "",   FrameType::M4, 1, 6, 3, Conversion::Raw,            TextForm::GeneralNumber},
    {"",                   "",   FrameType::M4, 2, 0, 0, Conversion::Raw,            TextForm::GeneralNumber},
    {"Total Voltage",      "V",  FrameType::S2, 0, 3, 2, Conversion::DoubledVoltage, TextForm::TwoDecimals},
    {"Total Current",      "mA", FrameType::S2, 1, 5, 2, Conversion::Current,        TextForm::TwoDecimals},
    {"Sub CPU Voltage",    "V",  FrameType::S2, 2, 7, 2, Conversion::DoubledVoltage, TextForm::TwoDecimals},
    {"Li-Ion Bat Voltage", "V",  FrameType::S2, 3, 9, 2, Conversion::Voltage,        TextForm::TwoDecimals},
    {"Sat Condition 1",    "",   FrameType::M6, 0, 3, 3, Conversion::Raw,            TextForm::GeneralNumber},
    {"Sat Condition 2",    "",   FrameType::M6, 1, 6, 3, Conversion::Raw,            TextForm::GeneralNumber},
    {"Operation Mode",     "",   FrameType::M6, 2, 9, 1, Conversion::Raw,            TextForm::GeneralNumber},
}};
// clang-format on

/// @brief The contiguous channel numbers of one kind; a channel's field is its number minus
/// `first`.
struct ChannelGroup {
    int first;
    int last;
};

constexpr ChannelGroup ChannelGroupOf(FrameType type) {
    int first = -1;
    int last = -1;
    for (int k = 0; k < ChannelCount; ++k) {
        if (ChannelMap[static_cast<std::size_t>(k)].kind == type) {
            if (first < 0) {
                first = k;
            }
            last = k;
        }
    }
    return {first, last};
}

// What the decoder, the writers and the window take for granted about the map.
static_assert(
    [] {
        for (const FrameKind& kind : FrameKinds) {
            const ChannelGroup group = ChannelGroupOf(kind.type);
            if (group.first < 0 || group.last - group.first + 1 > FieldsPerRecord) {
                return false;
            }
            for (int k = group.first; k <= group.last; ++k) {
                const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
                if (channel.kind != kind.type || channel.field != k - group.first) {
                    return false;
                }
            }
        }
        return true;
    }(),
    "each kind's channels are contiguous, at most FieldsPerRecord of them, and each channel's "
    "field is its number minus its group's first");

/// @brief The channel map row of channel k, or nothing when k is not a channel number.
constexpr std::optional<Channel> ChannelAt(int k) {
    if (k < 0 || k >= ChannelCount) {
        return std::nullopt;
    }
    return ChannelMap[static_cast<std::size_t>(k)];
}

/// @brief Where the fields of the normalised line end: characters after this are never read.
inline constexpr int LastFieldCharacter = [] {
    int last = 0;
    for (const Channel& channel : ChannelMap) {
        if (channel.shown() && channel.firstCharacter + channel.width - 1 > last) {
            last = channel.firstCharacter + channel.width - 1;
        }
    }
    return last;
}();

} // namespace quorvel
