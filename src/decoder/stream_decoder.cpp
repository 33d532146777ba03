#include "stream_decoder.h"

#include "bulk_count.h"
#include "line_reading.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

namespace quorvel {

using namespace detail;

namespace {

using Byte = unsigned char;

constexpr Byte CR = '\r';
constexpr Byte LF = '\n';
constexpr Byte Space = ' ';

#ifdef QUORVEL_HAVE_SSE2
constexpr int Window = 16;

/// The bytes of one 16-byte window, as bit masks (bit i for byte i).
struct WindowMasks {
    unsigned breaks;   ///< CR or LF
    unsigned stops;    ///< CR, LF or a byte of a non-ASCII character
    unsigned nonSpace; ///< anything but a space
};

WindowMasks Masks(const Byte* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = [](__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); };
    const unsigned breaks = mask(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(CR)),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8(LF))));
    return {breaks, breaks | mask(bytes),
            ~mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Space))) & 0xFFFFu};
}

/// The normalised start of an ASCII line from its bytes and the mask of those not spaces.
NormalisedLine FromWindow(const Byte* p, unsigned nonSpace, int limit) {
    NormalisedLine line;
    for (; nonSpace != 0 && line.length < limit; nonSpace &= nonSpace - 1) {
        const int at = std::countr_zero(nonSpace);
        line.append(p[at], static_cast<std::uint64_t>(at));
    }
    return line;
}
#endif

} // namespace

class StreamDecoder::Reader {
public:
    Reader(FindingSink onFinding, const KnownDoubts* known)
        : onFinding_(std::move(onFinding)), known_(known) {
        if (const std::span<const BulkCounter> counters = BulkCounters(); !counters.empty()) {
            bulkCounter_ = &counters.back();
        }
    }

    void push(std::string_view bytes) {
        bytes = carry_.start(bytes, [this](const Utf8Char& c, std::string_view) { character(c); });
        const auto* p = reinterpret_cast<const Byte*>(bytes.data());
        read(p, p + bytes.size());
    }

    void finish() {
        carry_.finish([this](const Utf8Char& c, std::string_view) { character(c); });
        emit(
            line_, [this]() -> const NormalisedLine& { return line_; }, trimmedEnd_);
    }

    const TelemetryState& state() const { return state_; }
    const Utf8Replacements& replacements() const { return replacements_; }

private:
    void read(const Byte* p, const Byte* end) {
        const Byte* const begin = p;
        perLineUntil_ = begin;
        while (p < end) {
            if (afterCr_) {
                afterCr_ = false;
                if (*p == LF) {
                    ++lineStart_;
                    ++p;
                    continue;
                }
            }
            // Counting lines in bulk looks at the byte before the stretch: it must be this block's.
            if (bulkCounter_ != nullptr && column_ == 0 && !onFinding_ && p > begin &&
                p >= perLineUntil_) {
                if (const Byte* next = countLines(p, end); next != p) {
                    p = next;
                    continue;
                }
            }
#ifdef QUORVEL_HAVE_SSE2
            if (column_ == 0 && end - p >= Window) {
                if (const Byte* next = readShortLine(p)) {
                    p = next;
                    continue;
                }
            }
#endif
            p = readLinePart(p, end);
        }
    }

    /// Counts the lines of a stretch of the block from `a`, the start of a line, in bulk instead
    /// of one line after another: most of a long log is plain telemetry beyond the tables'
    /// capacity and callsigns, and what such a line does depends on its first two bytes only.
    /// The stretch counts when all its kinds have their tables full; the last callsign in it is
    /// then read as usual. It ends before the first line the count cannot judge (see
    /// BulkCount::irregular), which is read one by one. Returns where the stretch ends, or `a`
    /// when nothing was counted; then the lines up to perLineUntil_ are read one by one.
    const Byte* countLines(const Byte* a, const Byte* end) {
        // A count reads a byte either side of each step's; the stretch ends after its last line
        // break, which may take one more step for the LF of a CR LF.
        const std::ptrdiff_t width = bulkCounter_->width;
        const auto steps = std::min<std::ptrdiff_t>(BulkSteps - 1, (end - a - 1) / width - 1);
        if (steps <= 0) {
            perLineUntil_ = end;
            return a;
        }
        const Byte* last = a + steps * width - 1;
        while (last > a && *last != CR && *last != LF) {
            --last;
        }
        if (*last != CR && *last != LF) {
            perLineUntil_ = a + steps * width;
            return a;
        }
        const Byte* b = last + 1 + (*last == CR && last[1] == LF ? 1 : 0);
        // The lines from the first one the count cannot judge are read one by one; those before
        // it are counted again without it.
        for (bulkCounter_->count(a, b, bulkCount_); bulkCount_.irregular != nullptr;
             bulkCounter_->count(a, b, bulkCount_)) {
            perLineUntil_ = bulkCount_.irregular + 1;
            b = bulkCount_.irregular;
            while (b > a && b[-1] != CR && b[-1] != LF) {
                --b;
            }
            if (b == a) {
                return a;
            }
        }
        for (const auto& [type, tag] : FrameKinds) {
            if (bulkCount_.kinds[Index(type)] > 0 &&
                state_.table(type).count() < FrameTableCapacity) {
                perLineUntil_ = std::max(perLineUntil_, b); // the kind's first lines need records
                return a;
            }
        }
        for (const auto& [type, tag] : FrameKinds) {
            AddLines(state_.table(type), bulkCount_.kinds[Index(type)]);
        }
        readLastCallsign(a, (b - a + width - 1) / width);
        lineNumber_ += bulkCount_.lines;
        lineStart_ += static_cast<std::uint64_t>(b - a);
        return b;
    }

    /// The header from the last line of a counted stretch that is exactly a callsign.
    void readLastCallsign(const Byte* a, std::ptrdiff_t steps) {
        for (std::ptrdiff_t step = steps - 1; step >= 0; --step) {
            for (std::uint32_t lanes = bulkCount_.callsignStarts[static_cast<std::size_t>(step)];
                 lanes != 0;) {
                const int lane = std::bit_width(lanes) - 1;
                lanes &= ~(std::uint32_t{1} << lane);
                NormalisedLine line;
                for (const Byte* c = a + step * bulkCounter_->width + lane; *c != CR && *c != LF;
                     ++c) {
                    if (*c != Space) {
                        line.append(*c, 0);
                    }
                }
                if (const SatelliteHeader header = CallsignHeader(line);
                    header != SatelliteHeader::Empty) {
                    state_.header = header;
                    return;
                }
            }
        }
    }

#ifdef QUORVEL_HAVE_SSE2
    /// Reads a whole ASCII line that ends within the 16 bytes from its start, in one step:
    /// most lines of a log are such lines. Returns where the next line starts, or nothing when
    /// the line is longer or holds other characters.
    const Byte* readShortLine(const Byte* p) {
        const WindowMasks masks = Masks(p);
        const unsigned firstStop = masks.stops & (0u - masks.stops);
        if ((masks.breaks & firstStop) == 0) {
            return nullptr;
        }
        const int length = std::countr_zero(firstStop);
        const unsigned nonSpace = masks.nonSpace & (firstStop - 1);
        if (*p == TimeLineMark) {
            timeLineRead(ReadTimeLine(std::string_view(reinterpret_cast<const char*>(p),
                                                       static_cast<std::size_t>(length))));
        }
        emit(
            FromWindow(p, nonSpace, 2),
            [p, nonSpace] { return FromWindow(p, nonSpace, NormalisedLine::Capacity); },
            static_cast<std::uint64_t>(std::bit_width(nonSpace)));
        const bool crLf = p[length] == CR && length + 1 < Window && p[length + 1] == LF;
        const int next = length + 1 + (crLf ? 1 : 0);
        lineStart_ += static_cast<std::uint64_t>(next);
        ++lineNumber_;
        afterCr_ = p[length] == CR && !crLf;
        return p + next;
    }

#endif

    /// A line starting with "#" has ended: when it was a time line, the lines after it have its
    /// time.
    void timeLineRead(const std::optional<ReceptionTime>& time) {
        if (time) {
            time_ = time;
        }
    }

    /// Reads the current line up to its end, returning where the next line starts, or up to the
    /// end of the block.
    const Byte* readLinePart(const Byte* p, const Byte* end) {
        while (p < end) {
            if (line_.length >= wanted_ && !mayBeTimeLine_) {
                p = skipToStop(p, end);
                if (p == end) {
                    break;
                }
            }
            const Byte b = *p;
            if (b < 0x80) {
                ++p;
                if (b == CR || b == LF) {
                    endLine(1);
                    afterCr_ = b == CR;
                    return p;
                }
                if (b == Space) {
                    if (mayBeTimeLine_) {
                        mayBeTimeLine_ = timeLine_.add(u' ');
                    }
                    ++column_;
                } else {
                    take(b);
                }
                continue;
            }
            const Utf8Char c = ReadUtf8Char(
                {reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)}, false);
            if (c.length == 0) {
                carry_.hold({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)});
                return end;
            }
            p += c.length;
            if (character(c)) {
                return p;
            }
        }
        return p;
    }

    /// Passes over the ASCII characters that are not line breaks once the line's start is read.
    const Byte* skipToStop(const Byte* p, const Byte* end) {
        const Byte* from = p;
        const auto columnOf = [&](const Byte* at) {
            return column_ + static_cast<std::uint64_t>(at - from);
        };
#ifdef QUORVEL_HAVE_SSE2
        for (; end - p >= Window; p += Window) {
            const WindowMasks masks = Masks(p);
            const unsigned before =
                masks.stops == 0 ? 0xFFFFu : (masks.stops & (0u - masks.stops)) - 1;
            if (const unsigned nonSpace = masks.nonSpace & before; nonSpace != 0) {
                trimmedEnd_ = columnOf(p) + static_cast<std::uint64_t>(std::bit_width(nonSpace));
            }
            if (masks.stops != 0) {
                p += std::countr_zero(masks.stops);
                column_ = columnOf(p);
                return p;
            }
        }
#endif
        for (; p < end && *p != CR && *p != LF && *p < 0x80; ++p) {
            if (*p != Space) {
                trimmedEnd_ = columnOf(p) + 1;
            }
        }
        column_ = columnOf(p);
        return p;
    }

    /// Takes a character that is not ASCII; true when it ended the line.
    bool character(const Utf8Char& c) {
        if (!c.malformed && (c.code == LineSeparator || c.code == ParagraphSeparator)) {
            endLine(1);
            return true;
        }
        if (c.malformed && replacements_.count++ == 0) {
            replacements_.first = {lineNumber_, static_cast<std::int64_t>(column_) + 1};
        }
        PutUtf16(c.code, [this](char16_t unit) { take(unit); });
        return false;
    }

    /// Takes a code unit that is not a space.
    void take(char16_t unit) {
        if (column_ == 0 && unit == TimeLineMark) {
            mayBeTimeLine_ = true;
            timeLine_.clear();
        }
        if (mayBeTimeLine_) {
            mayBeTimeLine_ = timeLine_.add(unit);
        }
        if (line_.length < wanted_) {
            line_.append(unit, column_);
            // Decoding alone needs no more than the tag of a line that only counts or is a note.
            if (line_.length == 2 && !onFinding_ && !ReadsWholeLine(line_, state_)) {
                wanted_ = 2;
            }
        }
        ++column_;
        trimmedEnd_ = column_;
    }

    void endLine(std::uint64_t breakUnits) {
        if (mayBeTimeLine_) {
            mayBeTimeLine_ = false;
            timeLineRead(timeLine_.read());
        }
        emit(
            line_, [this]() -> const NormalisedLine& { return line_; }, trimmedEnd_);
        lineStart_ += column_ + breakUnits;
        ++lineNumber_;
        line_.length = 0;
        wanted_ = NormalisedLine::Capacity;
        column_ = 0;
        trimmedEnd_ = 0;
    }

    /// Decodes, and checks when asked, the line that ends now.
    template <typename Full>
    void emit(const NormalisedLine& start, Full&& full, std::uint64_t trimmedEnd) {
        // A line shorter than two characters holds nothing to decode; the check takes every
        // line, as the whole-text check does (a "?" alone is a doubtful line).
        const bool decodes = start.length >= 2;
        if (!onFinding_) {
            if (decodes) {
                DecodeLine(start, full, time_, state_);
            }
            return;
        }
        const NormalisedLine& line = full();
        if (decodes) {
            DecodeLine(
                line, [&line]() -> const NormalisedLine& { return line; }, time_, state_);
        }
        CheckLine(line, lineNumber_, lineStart_, trimmedEnd, lineFindings_, known_);
        for (const LineFinding& finding : lineFindings_) {
            onFinding_(finding);
        }
        lineFindings_.clear();
    }

    TelemetryState state_;
    FindingSink onFinding_;
    const KnownDoubts* known_;
    std::vector<LineFinding> lineFindings_;
    Utf8Replacements replacements_;

    // The line being read: its normalised start, how much of it is wanted, the code units read
    // and where its last character that is not a space ends; its number and the code unit of
    // the text where it starts.
    NormalisedLine line_;
    int wanted_ = NormalisedLine::Capacity;
    /// The line started with "#" and may still be a time line, which timeLine_ reads.
    bool mayBeTimeLine_ = false;
    TimeLineReader timeLine_;
    /// The time of the last time line read, which the lines after it have.
    std::optional<ReceptionTime> time_;
    std::uint64_t column_ = 0;
    std::uint64_t trimmedEnd_ = 0;
    std::int64_t lineNumber_ = 1;
    std::uint64_t lineStart_ = 0;
    /// The last line ended with CR: a LF right after it belongs to the same line break.
    bool afterCr_ = false;
    /// Where the block's lines are read one by one before counting in bulk is tried again.
    const Byte* perLineUntil_ = nullptr;
    /// The widest way this processor counts in bulk, and what it counted last; none without.
    const BulkCounter* bulkCounter_ = nullptr;
    BulkCount bulkCount_;
    /// The start of a character cut off by the end of a block, or of a byte-order mark.
    Utf8Carry carry_;
};

StreamDecoder::StreamDecoder(FindingSink onFinding, const KnownDoubts* known)
    : reader_(std::make_unique<Reader>(std::move(onFinding), known)) {}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::push(std::string_view bytes) {
    reader_->push(bytes);
}

void StreamDecoder::finish() {
    reader_->finish();
}

const TelemetryState& StreamDecoder::state() const {
    return reader_->state();
}

const Utf8Replacements& StreamDecoder::replacements() const {
    return reader_->replacements();
}

} // namespace quorvel
