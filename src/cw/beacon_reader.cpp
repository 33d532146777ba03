#include "beacon_reader.h"

#include "channel_map.h"
#include "line_reading.h"
#include "morse_code.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace quorvel::cw {

namespace {

// Scores are natural logs of likelihoods, as the decoder's readings give them.

/// A character that none of its readings makes fit a letter of a callsign or tag may still be
/// that letter, at this cost.
constexpr float Substitution = -7;
/// Where a field needs a digit and none of a character's readings is one, the digit whose
/// pattern is nearest to the best reading's stands in, at this cost.
constexpr float DigitSubstitution = -10;
/// A stray character inside a field (a blip of noise read as E or T) is set aside at this cost.
constexpr float StrayCost = -8;
/// What reading a character as text that is not the beacon's costs, per character: the prior
/// that the beacon sends its own lines. With it a tag with one wrong character (MB for M6) is
/// still a tag, and a callsign with two.
constexpr float FreeTextCost = 4;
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

std::size_t PatternDistance(std::string_view a, std::string_view b) {
    std::array<std::size_t, MaxPatternLength * 2 + 2> previous{};
    std::array<std::size_t, MaxPatternLength * 2 + 2> current{};
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        previous = current;
    }
    return previous[b.size()];
}

/// The hexadecimal digit whose pattern is nearest to the elements of the character's best
/// reading (all its letters' patterns run together), the first in 0-9, A-F order on a tie:
/// V (...-) gives 3 (...--).
char NearestDigit(const MorseEvent& event) {
    std::string elements;
    for (const char c : event.text()) {
        elements += PatternOf(c);
    }
    elements.resize(std::min<std::size_t>(elements.size(), MaxPatternLength * 2));
    char nearest = '0';
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const char digit : std::string_view("0123456789ABCDEF")) {
        const std::size_t distance = PatternDistance(elements, PatternOf(digit));
        if (distance < best) {
            best = distance;
            nearest = digit;
        }
    }
    return nearest;
}

/// The best way to read `word` as exactly the slots, every character giving one or more of
/// them or, at `skipCost`, none (a stray character): its score, the text it reads (letters of
/// the slots, digits as read) and the characters skipped.
struct Match {
    float score = Impossible;
    std::string text;
    std::vector<std::size_t> skipped;
};

Match MatchSlots(std::span<const MorseEvent> word, std::span<const Slot> slots,
                 float skipCost = Impossible) {
    const std::size_t n = word.size();
    const std::size_t m = slots.size();
    struct Cell {
        float score = Impossible;
        std::size_t fromSlot = 0;
        const std::string* reading = nullptr; ///< nullptr: substituted, or skipped
    };
    std::vector<Cell> table((n + 1) * (m + 1));
    const auto cell = [&](std::size_t i, std::size_t p) -> Cell& { return table[i * (m + 1) + p]; };
    cell(0, 0).score = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t p = 0; p <= m; ++p) {
            const float here = cell(i, p).score;
            if (here == Impossible) {
                continue;
            }
            if (here + skipCost > cell(i + 1, p).score) {
                cell(i + 1, p) = {here + skipCost, p, nullptr};
            }
            if (p == m) {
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
            const float substitution = slots[p].literal != 0 ? Substitution : DigitSubstitution;
            Cell& next = cell(i + 1, p + 1);
            if (here + substitution > next.score) {
                next = {here + substitution, p, nullptr};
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
        if (c.fromSlot == p) {
            match.skipped.insert(match.skipped.begin(), i - 1);
        }
        for (std::size_t k = c.fromSlot; k < p; ++k) {
            if (c.reading != nullptr) {
                match.text[k] = (*c.reading)[k - c.fromSlot];
            } else {
                match.text[k] =
                    slots[k].literal != 0 ? slots[k].literal : NearestDigit(word[i - 1]);
            }
        }
        p = c.fromSlot;
    }
    return match;
}

std::string Ascii(std::u16string_view text) {
    return {text.begin(), text.end()};
}

std::size_t FieldCount(FrameType kind) {
    return static_cast<std::size_t>(detail::KindLayouts[Index(kind)].fieldCount);
}

std::size_t FieldWidth(FrameType kind, std::size_t field) {
    return static_cast<std::size_t>(detail::KindLayouts[Index(kind)].fields[field].width);
}

/// The likeliest hexadecimal reading of a character, if it has a likely one.
const Reading* HexReading(const MorseEvent& event) {
    const auto hex =
        std::find_if(event.readings.begin(), event.readings.end(), [](const Reading& reading) {
            return reading.logLikelihood >= HexAccept && AllHex(reading.text);
        });
    return hex == event.readings.end() ? nullptr : &*hex;
}

/// How many of the word's first characters give `width` digits by their hexadecimal readings,
/// if they do.
std::optional<std::size_t> CharactersForDigits(std::span<const MorseEvent> word,
                                               std::size_t width) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const Reading* hex = HexReading(word[i]);
        if (hex == nullptr) {
            return std::nullopt;
        }
        digits += hex->text.size();
        if (digits == width) {
            return i + 1;
        }
        if (digits > width) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string BestText(std::span<const MorseEvent> word) {
    std::string text;
    for (const MorseEvent& event : word) {
        text += event.text();
    }
    return text;
}

float FreeScore(std::span<const MorseEvent> word) {
    return -FreeTextCost * static_cast<float>(BestText(word).size());
}

std::vector<Slot> HexSlots(std::size_t width) {
    return std::vector<Slot>(width, Slot{0});
}

} // namespace

struct BeaconReader::Impl {
    enum class Mode { Start, Telemetry, Free };

    void character(const MorseEvent& event);
    void wordGap(const MorseEvent& event);
    /// Judges the pending word at the start of a line: a callsign, a tag, or other text.
    void resolveWord();
    /// Judges the pending word inside a telemetry line: the next field, or a new line.
    void resolveField(std::size_t characters);
    void emit(std::string text, double start, double end);
    void emitTelemetry();
    void keepAside(const MorseEvent& event);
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
    std::vector<std::string> fields;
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
    for (const Callsign& callsign : Callsigns) {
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
    for (const auto& [type, tag] : FrameKinds) {
        const std::vector<Slot> tagSlots{{tag[0]}, {tag[1]}};
        // The tag alone, or with its first field glued on.
        for (const std::size_t digits : {std::size_t{0}, FieldWidth(type, 0)}) {
            std::vector<Slot> slots = tagSlots;
            slots.resize(2 + digits, Slot{0});
            const Match match = MatchSlots(word, slots);
            if (match.score > best.score) {
                best = {match.score, type, match.text.substr(2)};
            }
        }
    }
    return best;
}

void BeaconReader::Impl::character(const MorseEvent& event) {
    word.push_back(event);
    if (mode == Mode::Telemetry) {
        const std::size_t width = FieldWidth(kind, fields.size());
        const std::optional<std::size_t> characters = CharactersForDigits(word, width);
        if (characters && *characters == word.size() && fields.size() + 1 == FieldCount(kind)) {
            resolveField(word.size()); // the line's last field: no need to wait for a gap
        } else if (BestText(word).size() >= width + 2) {
            // No word gap where the field should end: fields sent without spaces.
            resolveField(characters.value_or(word.size()));
        }
        return;
    }
    if (word.size() >= LongestWord) {
        resolveWord();
    }
}

void BeaconReader::Impl::wordGap(const MorseEvent& event) {
    if (!word.empty()) {
        if (mode == Mode::Telemetry) {
            resolveField(word.size());
        } else {
            resolveWord();
        }
    }
    if (mode == Mode::Free && event.end - event.start > LinePauseSeconds) {
        flushFree();
    }
}

void BeaconReader::Impl::resolveWord() {
    const LineStart start = bestLineStart();
    const double wordStart = word.front().start;
    const double wordEnd = word.back().end;
    if (start.score >= FreeScore(word)) {
        flushFree();
        if (!start.kind) {
            emit(start.text, wordStart, wordEnd);
        } else {
            mode = Mode::Telemetry;
            kind = *start.kind;
            lineStart = wordStart;
            lineEnd = wordEnd;
            if (!start.text.empty()) {
                fields.push_back(start.text);
                if (fields.size() == FieldCount(kind)) {
                    word.clear();
                    emitTelemetry();
                }
            }
        }
    } else {
        if (free.empty()) {
            freeStart = wordStart;
        } else {
            free += ' ';
        }
        free += BestText(word);
        freeEnd = wordEnd;
        mode = Mode::Free;
    }
    word.clear();
}

void BeaconReader::Impl::resolveField(std::size_t characters) {
    const std::span<const MorseEvent> part(word.data(), characters);
    const std::size_t width = FieldWidth(kind, fields.size());
    const Match field = MatchSlots(part, HexSlots(width), StrayCost);
    if (characters == word.size()) {
        const LineStart start = bestLineStart();
        if (start.score >= FreeScore(word) && start.score > field.score) {
            // A new line: this one was cut short.
            emitTelemetry();
            resolveWord();
            return;
        }
    }
    std::string digits;
    if (field.score != Impossible) {
        digits = field.text;
        for (const std::size_t i : field.skipped) {
            keepAside(part[i]);
        }
    } else {
        // Too few characters for the field: keep what reads as hexadecimal, the field short.
        for (const MorseEvent& event : part) {
            const Reading* hex = HexReading(event);
            if (hex != nullptr && digits.size() + hex->text.size() <= width) {
                digits += hex->text;
            } else {
                keepAside(event);
            }
        }
    }
    if (!digits.empty()) {
        fields.push_back(digits); // a word of stray characters alone is no field
        lineEnd = part.back().end;
    }
    word.erase(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(characters));
    if (fields.size() == FieldCount(kind)) {
        std::vector<MorseEvent> rest = std::move(word);
        word.clear();
        emitTelemetry();
        for (const MorseEvent& event : rest) {
            character(event);
        }
    }
}

void BeaconReader::Impl::keepAside(const MorseEvent& event) {
    if (aside.empty()) {
        asideStart = event.start;
    }
    aside += event.text();
    asideEnd = event.end;
}

void BeaconReader::Impl::emit(std::string text, double start, double end) {
    lines.push_back({std::move(text), start, end});
}

void BeaconReader::Impl::emitTelemetry() {
    // "S1" and fields "80", "40", "64", "20" make "S1 80 40 64 20"; missing fields are left
    // out, a short one stays short.
    std::string text(FrameTypeTag(kind));
    for (const std::string& field : fields) {
        text += ' ';
        text += field;
    }
    emit(std::move(text), lineStart, lineEnd);
    fields.clear();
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
            d.resolveField(d.word.size());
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
