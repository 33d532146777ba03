#include "decoder.h"

#include "line_reading.h"

#include <bit>
#include <cstring>
#include <limits>

namespace quorvel {
namespace {

using namespace detail;

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

SatelliteHeader CallsignHeader(const NormalisedLine& line) {
    if (line.text() == u"JJ2YPL") {
        return SatelliteHeader::Mother;
    }
    if (line.text() == u"JJ2YPM") {
        return SatelliteHeader::Daughter;
    }
    return SatelliteHeader::Empty;
}

void DecodeLine(std::u16string_view line, TelemetryState& state) {
    const NormalisedLine normalised = Normalise(line);
    if (const SatelliteHeader header = CallsignHeader(normalised);
        header != SatelliteHeader::Empty) {
        state.header = header;
    }
    FrameType kind{};
    if (!TagKind(normalised, kind)) {
        return;
    }
    FrameTable& table = state.table(kind);
    if (table.count() == std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    const std::int32_t n = table.count() + 1;
    table.setCount(n);
    if (n > FrameTableCapacity) {
        return; // counted, but there is no position to store it at
    }
    FrameRecord& record = table.record(n);
    const KindLayout& layout = KindLayouts[Index(kind)];
    for (int i = 0; i < layout.fieldCount; ++i) {
        const FieldLayout& field = layout.fields[static_cast<std::size_t>(i)];
        const Channel& channel = ChannelMap[static_cast<std::size_t>(field.channel)];
        record.fields[static_cast<std::size_t>(channel.field)] = Convert(
            channel.conversion, static_cast<double>(HexValue(FieldText(normalised, field))));
    }
}

} // namespace

/// Position of the next CR that is followed by LF at or after `from`, or text.size().
/// memchr finds candidate CR bytes far faster than a loop over code units; on a big-endian
/// machine the plain search is used.
std::size_t detail::FindCrLf(std::u16string_view text, std::size_t from) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t byteCount = text.size() * 2;
        std::size_t at = from * 2;
        while (at < byteCount) {
            const void* hit = std::memchr(bytes + at, CR, byteCount - at);
            if (hit == nullptr) {
                break;
            }
            const auto offset =
                static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
            if (offset % 2 == 0 && bytes[offset + 1] == 0) {
                const std::size_t unit = offset / 2;
                if (unit + 1 < text.size() && text[unit + 1] == LF) {
                    return unit;
                }
            }
            at = offset + 1;
        }
        return text.size();
    } else {
        for (std::size_t unit = from; unit + 1 < text.size(); ++unit) {
            if (text[unit] == CR && text[unit + 1] == LF) {
                return unit;
            }
        }
        return text.size();
    }
}

std::int32_t HexValue(std::u16string_view text) {
    auto hasPrefix = [&](char16_t first, char16_t second) {
        return text.size() >= 2 && AsciiUpper(text[0]) == first && AsciiUpper(text[1]) == second;
    };
    if (hasPrefix(u'0', u'X') || hasPrefix(u'&', u'H')) {
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    for (const char16_t c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

void DecodeTelemetryText(std::u16string_view text, TelemetryState& state) {
    state.header = SatelliteHeader::Empty;
    for (FrameTable& table : state.tables) {
        table.setCount(0);
    }
    ForEachLine(text, [&state](std::u16string_view line, int) { DecodeLine(line, state); });
}

void NormalizeLineBreaks(std::u16string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == CR) {
            if (i + 1 < text.size() && text[i + 1] == LF) {
                ++i;
            }
            out += u"\r\n";
        } else if (c == LF || c == u'\u2028' || c == u'\u2029') {
            out += u"\r\n";
        } else {
            out += c;
        }
    }
}

} // namespace quorvel

namespace quorvel {

std::string OverflowNotice(const TelemetryState& state) {
    std::string notice;
    for (const FrameType type : AllFrameTypes) {
        const std::int32_t count = state.table(type).count();
        if (count > FrameTableCapacity) {
            if (!notice.empty()) {
                notice += "; ";
            }
            notice += FrameTypeTag(type);
            notice += ": " + std::to_string(count) + " lines, frames after " +
                      std::to_string(FrameTableCapacity) + " not shown";
        }
    }
    return notice;
}

} // namespace quorvel
