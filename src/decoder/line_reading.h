// How the pass and the line check read one line: the normalised prefix (upper case, spaces
// removed) with the column each character came from, and the tag; the fields sit where
// field_layout.h puts them. Internal to the decoder library.
#pragma once

#include "channel_map.h"
#include "decoder.h"
#include "field_layout.h"
#include "frame_tables.h"
#include "line_check.h"
#include "log_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

// Line ends are found many characters per step where the processor has SSE2 (every x86-64).
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUORVEL_HAVE_SSE2 1
#endif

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

/// The start of a normalised line: enough characters to read every field and to tell whether
/// anything follows the last one, also behind a doubtful line's "?".
struct NormalisedLine {
    static constexpr int Capacity = LastFieldCharacter + 2;
    std::array<char16_t, Capacity> prefix;
    std::array<std::uint64_t, Capacity> column; ///< 0-based code unit in the line it came from
    int length = 0;

    /// Adds the next character that is not a space, when there is room.
    void append(char16_t c, std::uint64_t at) {
        if (length < Capacity) {
            prefix[static_cast<std::size_t>(length)] = AsciiUpper(c);
            column[static_cast<std::size_t>(length)] = at;
            ++length;
        }
    }

    std::u16string_view text() const { return {prefix.data(), static_cast<std::size_t>(length)}; }
};

/// The first `limit` characters of the normalised line (fewer when it is shorter).
inline NormalisedLine Normalise(std::u16string_view line, int limit = NormalisedLine::Capacity) {
    NormalisedLine normalised;
    for (std::size_t i = 0; i < line.size() && normalised.length < limit; ++i) {
        if (line[i] != u' ') {
            normalised.append(line[i], i);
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

/// The kind whose tag is these two characters of a normalised line.
inline bool TagKind(char16_t first, char16_t second, FrameType& kind) {
    const unsigned letter = first - u'A';
    const unsigned digit = second - u'0';
    if (letter >= 26 || digit >= 10) {
        return false;
    }
    const int found = KindByTag[letter][digit];
    kind = static_cast<FrameType>(found);
    return found != NoKind;
}

inline bool TagKind(const NormalisedLine& line, FrameType& kind) {
    return line.length >= 2 && TagKind(line.prefix[0], line.prefix[1], kind);
}

/// Whether the normalised line starts as a callsign does, as far as it holds characters.
inline bool StartsLikeCallsign(const NormalisedLine& line) {
    return std::any_of(Callsigns.begin(), Callsigns.end(), [&line](const Callsign& callsign) {
        return callsign.text.starts_with(line.text());
    });
}

/// The unit a normalised line names when it is exactly a callsign; Empty otherwise.
inline SatelliteHeader CallsignHeader(const NormalisedLine& line) {
    for (const Callsign& callsign : Callsigns) {
        if (line.text() == callsign.text) {
            return callsign.header;
        }
    }
    return SatelliteHeader::Empty;
}

/// The text of one field: the characters at its positions, fewer when the line ends earlier.
inline std::u16string_view FieldText(const NormalisedLine& line, const FieldLayout& field) {
    const auto start = static_cast<std::size_t>(field.firstCharacter - 1);
    const std::u16string_view text = line.text();
    return start < text.size() ? text.substr(start, static_cast<std::size_t>(field.width))
                               : std::u16string_view{};
}

/// What one line is to the pass: nothing, a callsign naming a unit, a telemetry line with the
/// raw counts of its kind's fields, or a time line giving the time of the lines after it. It
/// depends on the line alone, so it can be kept per line and stored into the tables later, in
/// text order.
struct LineValue {
    enum class Role : std::uint8_t { Ignored, Callsign, Telemetry, Time };
    Role role = Role::Ignored;
    FrameType kind{};
    SatelliteHeader header = SatelliteHeader::Empty;
    ReceptionTime::Kind timeKind{};
    std::array<std::uint16_t, FieldsPerRecord> raw{}; ///< by field of the kind's layout
    friend bool operator==(const LineValue&, const LineValue&) = default;

    /// A time line. Its seconds take the place of the raw counts, which a time line has none of:
    /// the window keeps a value for every line of a log, so a value stays this small.
    static LineValue Time(ReceptionTime time) {
        LineValue value;
        value.role = Role::Time;
        value.timeKind = time.kind;
        auto bits = static_cast<std::uint64_t>(time.seconds.count());
        for (std::uint16_t& part : value.raw) {
            part = static_cast<std::uint16_t>(bits);
            bits >>= 16;
        }
        return value;
    }

    /// A time line's time.
    ReceptionTime time() const {
        std::uint64_t bits = 0;
        for (auto part = raw.rbegin(); part != raw.rend(); ++part) {
            bits = bits << 16 | *part;
        }
        return {timeKind, std::chrono::seconds(static_cast<std::int64_t>(bits))};
    }
};

static_assert(sizeof(LineValue::raw) * 8 >= 64, "a time line's seconds fit LineValue::raw");

static_assert(std::all_of(ChannelMap.begin(), ChannelMap.end(),
                          [](const Channel& channel) { return channel.width <= 4; }),
              "a raw field count must fit LineValue::raw");

/// Reads a line from its whole normalised prefix.
inline LineValue ReadLine(const NormalisedLine& line) {
    LineValue value;
    if (line.length < 2) {
        return value;
    }
    value.header = CallsignHeader(line);
    if (value.header != SatelliteHeader::Empty) {
        value.role = LineValue::Role::Callsign;
        return value;
    }
    if (!TagKind(line, value.kind)) {
        return value;
    }
    value.role = LineValue::Role::Telemetry;
    const KindLayout& layout = KindLayouts[Index(value.kind)];
    for (int i = 0; i < layout.fieldCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        value.raw[at] = static_cast<std::uint16_t>(HexValue(FieldText(line, layout.fields[at])));
    }
    return value;
}

/// The time a line gives when it is a time line. Only a line starting with "#" can be one: the
/// test costs the pass next to nothing on every other line.
inline std::optional<ReceptionTime> TimeLineAt(std::u16string_view line) {
    if (line.empty() || line.front() != TimeLineMark) {
        return std::nullopt;
    }
    return ReadTimeLine(line);
}

/// Reads a whole line, time lines included.
inline LineValue ReadWholeLine(std::u16string_view line) {
    if (const std::optional<ReceptionTime> time = TimeLineAt(line)) {
        return LineValue::Time(*time);
    }
    return ReadLine(Normalise(line));
}

/// Writes a telemetry line's values into a record: only the fields of its kind's channels.
inline void StoreRecord(const LineValue& value, FrameRecord& record) {
    const KindLayout& layout = KindLayouts[Index(value.kind)];
    for (int i = 0; i < layout.fieldCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const Channel& channel = ChannelMap[static_cast<std::size_t>(layout.fields[at].channel)];
        record.fields[static_cast<std::size_t>(channel.field)] =
            Convert(channel.conversion, static_cast<double>(value.raw[at]));
    }
}

/// Counts more lines of a kind; the count stops at the largest it can hold.
inline void AddLines(FrameTable& table, std::int64_t lines) {
    table.setCount(static_cast<std::int32_t>(
        std::min<std::int64_t>(table.count() + lines, std::numeric_limits<std::int32_t>::max())));
}

/// Adds the next line of the text to the state; `time` is that of the nearest time line before
/// it.
inline void StoreLine(const LineValue& value, const std::optional<ReceptionTime>& time,
                      TelemetryState& state) {
    if (value.role == LineValue::Role::Callsign) {
        state.header = value.header;
    } else if (value.role == LineValue::Role::Telemetry) {
        FrameTable& table = state.table(value.kind);
        AddLines(table, 1);
        if (table.count() <= FrameTableCapacity) {
            StoreRecord(value, table.record(table.count()));
            table.setTime(table.count(), time);
        }
    }
}

/// Whether the pass reads a line beyond the tag: a telemetry line whose kind still has room in
/// its table, or a line that may be a callsign. Other lines only count or are notes.
inline bool ReadsWholeLine(const NormalisedLine& start, const TelemetryState& state) {
    FrameType kind{};
    if (TagKind(start, kind)) {
        return state.table(kind).count() < FrameTableCapacity;
    }
    return StartsLikeCallsign(start);
}

/// The pass's work on one line that is not a time line. `start` holds the line's first
/// normalised characters, at least two where the line has them; `full()` gives the whole
/// normalised prefix; `time` is that of the nearest time line before it.
template <typename Full>
void DecodeLine(const NormalisedLine& start, Full&& full, const std::optional<ReceptionTime>& time,
                TelemetryState& state) {
    if (start.length < 2) {
        return;
    }
    // Most lines of a long log are telemetry beyond the tables' capacity: they only count, so
    // the tag is read first and the rest of the line only when it matters.
    if (!ReadsWholeLine(start, state)) {
        if (FrameType kind{}; TagKind(start, kind)) {
            AddLines(state.table(kind), 1);
        }
        return;
    }
    StoreLine(ReadLine(full()), time, state);
}

/// Appends the findings of one line: its whole normalised prefix, its 1-based number, the code
/// unit of the text it starts at, and where its last character that is not a space ends.
void CheckLine(const NormalisedLine& line, std::int64_t number, std::uint64_t start,
               std::uint64_t trimmedEnd, std::vector<LineFinding>& findings,
               const KnownDoubts* known = nullptr);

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
    for (std::int64_t index = 0;; ++index) {
        const LineEnd end = FindLineEnd(text, start, breaks);
        visit(text.substr(start, end.end - start), index);
        if (end.next == std::u16string_view::npos) {
            return;
        }
        start = end.next;
    }
}

} // namespace quorvel::detail
