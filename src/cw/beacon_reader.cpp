#include "beacon_reader.h"

#include "channel_map.h"
#include "line_reading.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace quorvel::cw {

namespace {

// Scores are natural logs of likelihoods, as the decoder's readings give them.

/// A character that none of its readings makes fit a letter of a callsign or tag may still be
/// that letter, at this cost: one such character in a callsign is believed, two are not.
constexpr float Substitution = -12;
/// What reading a character as text that is not the beacon's costs, per character: the prior
/// that the beacon sends its own lines. With it a tag whose letter is a close second reading
/// (N6 for M6) is still a tag.
constexpr float FreeTextCost = 3;
/// Where a field is expected, a hexadecimal reading this likely is taken.
constexpr float HexAccept = -10;
/// A word as long as a callsign is judged without waiting for its end.
constexpr std::size_t LongestWord = 6;
/// A pause this long ends a line of other text.
constexpr double LinePauseSeconds = 1.5;

constexpr float Impossible = -std::numeric_limits<float>::infinity();

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool AllHex(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsHex);
}

/// One position of a line: a given letter, or any hexadecimal digit.
struct Slot {
    char literal; ///< 0 for a hexadecimal digit
    bool fits(char c) const { return literal == 0 ? IsHex(c) : c == literal; }
};

/// The best way to read `word` as exactly the slots, every character giving one or more of
/// them: its score, and the text it reads (letters of the slots, digits as read).
struct Match {
    float score = Impossible;
    std::string text;
};

Match MatchSlots(std::span<const MorseEvent> word, std::span<const Slot> slots) {
    const std::size_t n = word.size();
    const std::size_t m = slots.size();
    struct Cell {
        float score = Impossible;
        std::size_t fromSlot = 0;
        const std::string* reading = nullptr; ///< nullptr: substituted
    };
    std::vector<Cell> table((n + 1) * (m + 1));
    const auto cell = [&](std::size_t i, std::size_t p) -> Cell& { return table[i * (m + 1) + p]; };
    cell(0, 0).score = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t p = 0; p < m; ++p) {
            const float here = cell(i, p).score;
            if (here == Impossible) {
                continue;
            }
            for (const Reading& reading : word[i].readings) {
                const std::size_t length = reading.text.size();
                if (p + length > m) {
                    continue;
                }
                bool fits = true;
                for (std::size_t k = 0; k < length && fits; ++k) {
                    fits = slots[p + k].fits(reading.text[k]);
                }
                Cell& next = cell(i + 1, p + length);
                if (fits && here + reading.logLikelihood > next.score) {
                    next = {here + reading.logLikelihood, p, &reading.text};
                }
            }
            Cell& next = cell(i + 1, p + 1);
            if (slots[p].literal != 0 && here + Substitution > next.score) {
                next = {here + Substitution, p, nullptr};
            }
        }
    }
    Match match;
    match.score = cell(n, m).score;
    if (match.score == Impossible) {
        return match;
    }
    match.text.resize(m);
    std::size_t p = m;
    for (std::size_t i = n; i > 0; --i) {
        const Cell& c = cell(i, p);
        for (std::size_t k = c.fromSlot; k < p; ++k) {
            match.text[k] = c.reading != nullptr ? (*c.reading)[k - c.fromSlot] : slots[k].literal;
        }
        p = c.fromSlot;
    }
    return match;
}

std::string Ascii(std::u16string_view text) {
    return {text.begin(), text.end()};
}

int DigitsOf(FrameType kind) {
    int digits = 0;
    const detail::KindLayout& layout = detail::KindLayouts[Index(kind)];
    for (int f = 0; f < layout.fieldCount; ++f) {
        digits += layout.fields[static_cast<std::size_t>(f)].width;
    }
    return digits;
}

/// "S1" and "80406420" as the line "S1 80 40 64 20"; a short last field stays short.
std::string TelemetryText(FrameType kind, const std::string& digits) {
    std::string text(FrameTypeTag(kind));
    const detail::KindLayout& layout = detail::KindLayouts[Index(kind)];
    std::size_t at = 0;
    for (int f = 0; f < layout.fieldCount && at < digits.size(); ++f) {
        const auto width =
            static_cast<std::size_t>(layout.fields[static_cast<std::size_t>(f)].width);
        text += ' ';
        text += digits.substr(at, width);
        at += width;
    }
    return text;
}

std::string BestText(std::span<const MorseEvent> word) {
    std::string text;
    for (const MorseEvent& event : word) {
        text += event.text();
    }
    return text;
}

} // namespace

struct BeaconReader::Impl {
    enum class Mode { Start, Telemetry, Free };

    void character(const MorseEvent& event);
    void wordGap(const MorseEvent& event);
    /// Judges the pending word: a callsign, a tag, or other text.
    void resolveWord();
    /// A word that broke into a telemetry line: a new line, or stray characters.
    void resolveInterruption();
    bool takeDigits(const MorseEvent& event);
    void emit(std::string text, double start, double end);
    void emitTelemetry();
    void flushFree();
    void flushAside();

    /// The best beacon line the word starts: a callsign, or a tag with any digits glued on.
    struct LineStart {
        float score = Impossible;
        std::optional<FrameType> kind; ///< nothing for a callsign
        std::string text;              ///< the callsign, or the digits after the tag
    };
    LineStart bestLineStart() const;

    Mode mode = Mode::Start;
    FrameType kind = FrameType::M2;
    std::string digits;
    double lineStart = 0;
    double lineEnd = 0;
    std::vector<MorseEvent> word;
    std::string free;
    double freeStart = 0;
    double freeEnd = 0;
    std::string aside;
    double asideStart = 0;
    double asideEnd = 0;
    std::vector<BeaconLine> lines;
};

BeaconReader::Impl::LineStart BeaconReader::Impl::bestLineStart() const {
    LineStart best;
    for (const detail::Callsign& callsign : detail::Callsigns) {
        const std::string text = Ascii(callsign.text);
        std::vector<Slot> slots;
        for (char c : text) {
            slots.push_back({c});
        }
        const Match match = MatchSlots(word, slots);
        if (match.score > best.score) {
            best = {match.score, std::nullopt, text};
        }
    }
    for (const FrameType type : AllFrameTypes) {
        const std::string_view tag = FrameTypeTag(type);
        std::vector<Slot> slots{{tag[0]}, {tag[1]}};
        for (int d = 0; d <= DigitsOf(type); ++d) {
            const Match match = MatchSlots(word, slots);
            if (match.score > best.score) {
                best = {match.score, type, match.text.substr(2)};
            }
            slots.push_back({0});
        }
    }
    return best;
}

void BeaconReader::Impl::character(const MorseEvent& event) {
    if (mode == Mode::Telemetry && word.empty() && takeDigits(event)) {
        return;
    }
    word.push_back(event);
    if (word.size() >= LongestWord) {
        if (mode == Mode::Telemetry) {
            resolveInterruption();
        } else {
            resolveWord();
        }
    }
}

void BeaconReader::Impl::wordGap(const MorseEvent& event) {
    if (!word.empty()) {
        if (mode == Mode::Telemetry) {
            resolveInterruption();
        } else {
            resolveWord();
        }
    }
    if (mode == Mode::Free && event.end - event.start > LinePauseSeconds) {
        flushFree();
    }
}

bool BeaconReader::Impl::takeDigits(const MorseEvent& event) {
    const std::size_t room = static_cast<std::size_t>(DigitsOf(kind)) - digits.size();
    for (const Reading& reading : event.readings) {
        if (reading.logLikelihood >= HexAccept && AllHex(reading.text) &&
            reading.text.size() <= room) {
            digits += reading.text;
            lineEnd = event.end;
            if (digits.size() == static_cast<std::size_t>(DigitsOf(kind))) {
                emitTelemetry();
            }
            return true;
        }
    }
    return false;
}

void BeaconReader::Impl::resolveWord() {
    const LineStart start = bestLineStart();
    const std::string best = BestText(word);
    const float freeScore = -FreeTextCost * static_cast<float>(best.size());
    const double wordStart = word.front().start;
    const double wordEnd = word.back().end;
    if (start.score >= freeScore) {
        flushFree();
        if (!start.kind) {
            emit(start.text, wordStart, wordEnd);
        } else {
            mode = Mode::Telemetry;
            kind = *start.kind;
            digits = start.text;
            lineStart = wordStart;
            lineEnd = wordEnd;
            if (digits.size() == static_cast<std::size_t>(DigitsOf(kind))) {
                emitTelemetry();
            }
        }
    } else {
        if (free.empty()) {
            freeStart = wordStart;
        } else {
            free += ' ';
        }
        free += best;
        freeEnd = wordEnd;
        mode = Mode::Free;
    }
    word.clear();
}

void BeaconReader::Impl::resolveInterruption() {
    const LineStart start = bestLineStart();
    const float freeScore = -FreeTextCost * static_cast<float>(BestText(word).size());
    if (start.score >= freeScore) {
        // A new line: the telemetry line was cut short.
        emitTelemetry();
        resolveWord();
        return;
    }
    // Stray characters inside the line: digits still go to the fields, the rest is kept
    // for a line of its own after this one.
    std::vector<MorseEvent> stray = std::move(word);
    word.clear();
    for (const MorseEvent& event : stray) {
        if (mode == Mode::Telemetry && takeDigits(event)) {
            continue;
        }
        if (aside.empty()) {
            asideStart = event.start;
        }
        aside += event.text();
        asideEnd = event.end;
    }
    if (mode != Mode::Telemetry) {
        flushAside();
    }
}

void BeaconReader::Impl::emit(std::string text, double start, double end) {
    lines.push_back({std::move(text), start, end});
}

void BeaconReader::Impl::emitTelemetry() {
    emit(TelemetryText(kind, digits), lineStart, lineEnd);
    digits.clear();
    mode = Mode::Start;
    flushAside();
}

void BeaconReader::Impl::flushAside() {
    // Kept on a line of its own, after the line it interrupted.
    if (!aside.empty()) {
        emit(std::move(aside), asideStart, asideEnd);
        aside.clear();
    }
}

void BeaconReader::Impl::flushFree() {
    if (!free.empty()) {
        emit(std::move(free), freeStart, freeEnd);
        free.clear();
    }
    if (mode == Mode::Free) {
        mode = Mode::Start;
    }
}

BeaconReader::BeaconReader() : impl_(std::make_unique<Impl>()) {}
BeaconReader::~BeaconReader() = default;
BeaconReader::BeaconReader(BeaconReader&&) noexcept = default;
BeaconReader& BeaconReader::operator=(BeaconReader&&) noexcept = default;

void BeaconReader::push(std::span<const MorseEvent> events) {
    for (const MorseEvent& event : events) {
        if (event.kind == MorseEvent::Kind::Character) {
            impl_->character(event);
        } else {
            impl_->wordGap(event);
        }
    }
}

void BeaconReader::finish() {
    Impl& d = *impl_;
    if (!d.word.empty()) {
        if (d.mode == Impl::Mode::Telemetry) {
            d.resolveInterruption();
        } else {
            d.resolveWord();
        }
    }
    if (d.mode == Impl::Mode::Telemetry) {
        d.emitTelemetry();
    }
    d.flushFree();
}

std::vector<BeaconLine> BeaconReader::takeLines() {
    return std::exchange(impl_->lines, {});
}

} // namespace quorvel::cw
