// How the pass and the line check read one line: the normalised prefix (upper case, spaces
// removed) with the column each character came from, the tag, and each kind's field layout
// taken from the channel map. Internal to the decoder library.
#pragma once

#include "channel_map.h"
#include "decoder.h"
#include "frame_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::detail {

constexpr int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return -1;
}

constexpr char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}

struct FieldLayout {
    int firstCharacter; ///< 1-based, in the normalised line
    int width;
    int channel;
};

struct KindLayout {
    std::array<FieldLayout, FieldsPerRecord> fields{};
    int fieldCount = 0;
    int lastCharacter = 0; ///< where the kind's last field ends
};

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

/// The start of a normalised line: enough characters to read every field and to tell whether
/// anything follows the last one.
struct NormalisedLine {
    static constexpr int Capacity = LastFieldCharacter + 1;
    std::array<char16_t, Capacity> prefix;
    std::array<std::uint32_t, Capacity> column; ///< 0-based code unit in the line it came from
    int length = 0;

    std::u16string_view text() const { return {prefix.data(), static_cast<std::size_t>(length)}; }
};

/// The first `limit` characters of the normalised line (fewer when it is shorter).
inline NormalisedLine Normalise(std::u16string_view line, int limit = NormalisedLine::Capacity) {
    NormalisedLine normalised;
    for (std::size_t i = 0; i < line.size() && normalised.length < limit; ++i) {
        if (line[i] != u' ') {
            const auto at = static_cast<std::size_t>(normalised.length++);
            normalised.prefix[at] = AsciiUpper(line[i]);
            normalised.column[at] = static_cast<std::uint32_t>(i);
        }
    }
    return normalised;
}

/// Tags are a capital letter and a digit: a table indexed by both finds the kind in one step,
/// where comparing with each tag in turn mispredicts on every line of a mixed log.
inline constexpr int NoKind = -1;
inline constexpr auto KindByTag = [] {
    std::array<std::array<int, 10>, 26> table{};
    for (auto& row : table) {
        row.fill(NoKind);
    }
    for (const FrameKind& kind : FrameKinds) {
        table[static_cast<std::size_t>(kind.tag[0] - 'A')]
             [static_cast<std::size_t>(kind.tag[1] - '0')] = static_cast<int>(kind.type);
    }
    return table;
}();

/// The kind whose tag starts the normalised line.
inline bool TagKind(const NormalisedLine& line, FrameType& kind) {
    if (line.length < 2) {
        return false;
    }
    const unsigned letter = line.prefix[0] - u'A';
    const unsigned digit = line.prefix[1] - u'0';
    if (letter >= 26 || digit >= 10) {
        return false;
    }
    const int found = KindByTag[letter][digit];
    kind = static_cast<FrameType>(found);
    return found != NoKind;
}

/// Whether the normalised line starts as a callsign does, as far as it holds characters.
inline bool StartsLikeCallsign(const NormalisedLine& line) {
    return std::any_of(Callsigns.begin(), Callsigns.end(), [&line](const Callsign& callsign) {
        return callsign.text.starts_with(line.text());
    });
}

/// The text of one field: the characters at its positions, fewer when the line ends earlier.
inline std::u16string_view FieldText(const NormalisedLine& line, const FieldLayout& field) {
    const auto start = static_cast<std::size_t>(field.firstCharacter - 1);
    const std::u16string_view text = line.text();
    return start < text.size() ? text.substr(start, static_cast<std::size_t>(field.width))
                               : std::u16string_view{};
}

/// Where the line that starts at `from` ends, and where the next one starts (npos: none).
struct LineEnd {
    std::size_t end;
    std::size_t next;
};

LineEnd FindLineEnd(std::u16string_view text, std::size_t from, LineBreaks breaks);

/// Calls `visit(line, lineIndex)` for every line of the text. An empty text has no lines; a
/// text that ends in a line break has a last, empty line.
template <typename Visit>
void ForEachLine(std::u16string_view text, LineBreaks breaks, Visit&& visit) {
    if (text.empty()) {
        return;
    }
    std::size_t start = 0;
    for (int index = 0;; ++index) {
        const LineEnd end = FindLineEnd(text, start, breaks);
        visit(text.substr(start, end.end - start), index);
        if (end.next == std::u16string_view::npos) {
            return;
        }
        start = end.next;
    }
}

} // namespace quorvel::detail
