/*
 * Finds line ends and runs the decoding pass over a whole text. FindBreakCandidate scans for a
 * character that may end a line, and FindLineEnd decides whether it does. DecodeTelemetryText
 * walks the lines with ForEachLine and carries the latest reception time from line to line into
 * DecodeLine.
 */
#include "decoder.h"

#include "line_reading.h"
#include "utf8.h"

#include <bit>

namespace quorvel {
namespace {

using namespace detail;

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

constexpr bool IsBreak(char16_t c, LineBreaks breaks) {
    if (breaks == LineBreaks::CrLf) {
        return c == CR;
    }
    return c == CR || c == LF || c == LineSeparator || c == ParagraphSeparator;
}

/// The first character at or after `from` that may end a line (for CrLf: every CR), or
/// text.size(). Lines are short, so this runs once per line: eight code units per step.
std::size_t FindBreakCandidate(std::u16string_view text, std::size_t from, LineBreaks breaks) {
    std::size_t at = from;
#ifdef QUORVEL_HAVE_SSE2
    const __m128i cr = _mm_set1_epi16(CR);
    const __m128i lf = _mm_set1_epi16(LF);
    // U+2028 and U+2029 differ only in their lowest bit
    const __m128i separators = _mm_set1_epi16(static_cast<short>(ParagraphSeparator));
    const __m128i lowBit = _mm_set1_epi16(1);
    for (; at + 8 <= text.size(); at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        __m128i hits = _mm_cmpeq_epi16(units, cr);
        if (breaks == LineBreaks::Any) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, lf));
            // OR-ing the low bit turns U+2028 into U+2029 and leaves U+2029 as it is, so one
            // compare finds both separators.
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_or_si128(units, lowBit), separators));
        }
        if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
            // Each matching 16-bit lane sets two mask bits, so half the lowest set bit's index is
            // the lane: a hit in lane 3 sets bit 6, and 6 / 2 = 3.
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)) / 2);
        }
    }
#endif
    for (; at < text.size(); ++at) {
        if (IsBreak(text[at], breaks)) {
            return at;
        }
    }
    return text.size();
}

} // namespace

LineEnd detail::FindLineEnd(std::u16string_view text, std::size_t from, LineBreaks breaks) {
    constexpr std::size_t None = std::u16string_view::npos;
    // In CrLf mode a lone CR is passed over by ++at and stays inside its line; a CR as the text's
    // last unit also stays, giving {size, None}.
    for (std::size_t at = from;; ++at) {
        at = FindBreakCandidate(text, at, breaks);
        if (at == text.size()) {
            return {at, None};
        }
        const bool crLf = text[at] == CR && at + 1 < text.size() && text[at + 1] == LF;
        if (crLf) {
            return {at, at + 2};
        }
        if (breaks == LineBreaks::Any) {
            return {at, at + 1};
        }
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
        // The unsigned shift drops digits beyond eight from the top: "1FFFFFFFF" keeps 0xFFFFFFFF,
        // which the cast reads as -1; "&h1A" gives 26, and "12G4" stops at G and gives 18.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

void DecodeTelemetryText(std::u16string_view text, TelemetryState& state, LineBreaks breaks) {
    state.header = SatelliteHeader::Empty;
    for (FrameTable& table : state.tables) {
        table.setCount(0);
    }
    std::optional<ReceptionTime> time;
    ForEachLine(text, breaks, [&state, &time](std::u16string_view line, std::int64_t) {
        // A time line only sets the time of the lines after it, until the next time line; it is
        // not decoded itself.
        if (const std::optional<ReceptionTime> lineTime = TimeLineAt(line)) {
            time = lineTime;
            return;
        }
        // The full normalisation is passed as a callable, so it runs only if DecodeLine asks for
        // it.
        DecodeLine(
            Normalise(line, 2), [line] { return Normalise(line); }, time, state);
    });
}

void NormalizeLineBreaks(std::u16string_view text, std::u16string& out) {
    out.clear();
    // Leaves room for one extra unit per eight, as a lone break grows to CR LF: 80 units reserve
    // 90.
    out.reserve(text.size() + text.size() / 8);
    ForEachLine(text, LineBreaks::Any, [&out](std::u16string_view line, std::int64_t index) {
        if (index > 0) {
            out += u"\r\n";
        }
        out += line;
    });
}

} // namespace quorvel

namespace quorvel {

std::string OverflowNotice(const TelemetryState& state) {
    std::string notice;
    for (const FrameKind& kind : FrameKinds) {
        const std::int32_t count = state.table(kind.type).count();
        // Exactly 100 lines fit; only 101 or more give a notice.
        if (count > FrameTableCapacity) {
            if (!notice.empty()) {
                notice += "; ";
            }
            notice += kind.tag;
            notice += ": " + std::to_string(count) + " lines, frames after " +
                      std::to_string(FrameTableCapacity) + " not shown";
        }
    }
    return notice;
}

} // namespace quorvel
