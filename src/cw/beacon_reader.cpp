#include "beacon_reader.h"

#include "channel_map.h"
#include "edit_distance.h"
#include "field_layout.h"
#include "frame_tables.h"
#include "morse_code.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quorvel::cw {

namespace {

// Scores are natural logs of likelihoods, as the decoder's readings give them. A path through
// the events reads each character as one of its readings into the next position of a beacon
// line, or as something else at a cost; the likeliest path wins.

/// A character that none of its readings makes fit a letter of a callsign or tag may still be
/// that letter, at this cost.
constexpr float Substitution = -7;
/// Where a field needs a digit and none of a character's readings is one, the digit whose
/// pattern is nearest to the best reading's stands in, at this cost.
constexpr float DigitSubstitution = -9;
/// A character that belongs to no line (a burst of noise read as a letter) is set aside at
/// this cost; one of a single element (E, T), what noise makes most often, at the lower one.
constexpr float StrayCost = -9;
constexpr float ShortStrayCost = -5;
/// What reading a character as text that is not the beacon's costs: the prior that the beacon
/// sends its own lines. With it a tag with one wrong character (MB for M6) is still a tag, and
/// a callsign with two.
constexpr float FreeTextCost = -4;
/// Each position a line or a field lacks when it ends early (the signal faded, or the next line
/// started), and a line cut short besides (not one the end of the audio cuts).
constexpr float MissingCost = -1;
constexpr float CutCost = -5;
/// Each digit a field lacks when a word gap ends it: the decoder lost a whole character.
constexpr float ShortFieldCost = -4;
/// A field that follows the one before it without a word gap, and a word gap inside a field.
constexpr float JoinedFieldCost = -1;
constexpr float SplitFieldCost = -4;
/// Two characters the decoder gave apart (a doubtful gap between them) read as one.
constexpr float MergeCost = -5;
/// A completed line is given out when no other reading of the characters so far comes within
/// this of it.
constexpr float DecideMargin = 3;
/// Steps whose path falls this far behind the best are not kept for weighing characters: far
/// more than any margin that matters (BeaconReader::SureMargin) and what a line can still lose
/// before it is decided.
constexpr float KeptBehind = 40;
/// A pause this long ends a line of other text.
constexpr double LinePauseSeconds = 1.5;
/// Events held before a decision is forced: only text that is no beacon line runs this long.
constexpr std::size_t MaxHeld = 512;
/// A doubtful line whose best reading differs from what was heard in more than one character
/// in this many is other text forced into a beacon line's shape, not the beacon's.
constexpr std::size_t MaxForcedShare = 4;

constexpr float Impossible = -std::numeric_limits<float>::infinity();

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

/// The elements of a text's characters run together, at most two characters' worth.
std::string Elements(std::string_view text) {
    std::string elements;
    for (const char c : text) {
        elements += PatternOf(c);
    }
    elements.resize(std::min<std::size_t>(elements.size(), MaxPatternLength * 2));
    return elements;
}

/// The hexadecimal digit whose pattern is nearest to the elements of the character's best
/// reading, the first in 0-9, A-F order on a tie: V (...-) gives 3 (...--).
char NearestDigit(const MorseEvent& event) {
    const std::string elements = Elements(event.text());
    char nearest = '0';
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const char digit : std::string_view("0123456789ABCDEF")) {
        const std::size_t distance = EditDistance(elements, PatternOf(digit));
        if (distance < best) {
            best = distance;
            nearest = digit;
        }
    }
    return nearest;
}

float StrayScore(const MorseEvent& event) {
    return Elements(event.text()).size() == 1 ? ShortStrayCost : StrayCost;
}

/// The character that the elements of two characters make together, '\0' for none.
char MergedCharacter(const MorseEvent& first, const MorseEvent& second) {
    const std::string joined = Elements(first.text() + second.text());
    return joined.size() <= static_cast<std::size_t>(MaxPatternLength)
               ? CharacterByPattern[PatternIndex(joined)]
               : '\0';
}

/// One kind of beacon line: a callsign, or a tag and its fields of hexadecimal digits.
struct Layout {
    std::optional<FrameType> kind;     ///< nothing for a callsign
    std::string literal;               ///< the callsign, or the tag
    std::vector<std::size_t> wordEnds; ///< positions where a word ends: the tag, then each field
    std::size_t size = 0;              ///< positions in all

    bool fits(std::size_t position, char c) const {
        return position < literal.size() ? c == literal[position] : IsHex(c);
    }
    bool wordEnd(std::size_t position) const {
        return std::find(wordEnds.begin(), wordEnds.end(), position) != wordEnds.end();
    }
    std::size_t nextWordEnd(std::size_t position) const {
        return *std::upper_bound(wordEnds.begin(), wordEnds.end(), position);
    }
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = [] {
        std::vector<Layout> all;
        for (const Callsign& callsign : Callsigns) {
            Layout layout;
            layout.literal.assign(callsign.text.begin(), callsign.text.end());
            layout.size = layout.literal.size();
            layout.wordEnds = {layout.size};
            all.push_back(std::move(layout));
        }
        for (const auto& [type, tag] : FrameKinds) {
            Layout layout;
            layout.kind = type;
            layout.literal = tag;
            layout.size = tag.size();
            layout.wordEnds = {layout.size};
            const KindLayout& fields = LayoutOf(type);
            for (int f = 0; f < fields.fieldCount; ++f) {
                layout.size += static_cast<std::size_t>(fields.field(f).width);
                layout.wordEnds.push_back(layout.size);
            }
            all.push_back(std::move(layout));
        }
        return all;
    }();
    return layouts;
}

/// The states a path can be in between events: no line under way, other text under way, or
/// a line of one layout with so many positions read and whether a word gap has come since.
class States {
public:
    static constexpr std::size_t Idle = 0;
    static constexpr std::size_t Free = 1;

    States() {
        std::size_t next = 2;
        for (const Layout& layout : Layouts()) {
            first_.push_back(next);
            next += 2 * (layout.size - 1); // 1 .. size-1 positions read, with and without a gap
        }
        count_ = next;
    }
    std::size_t count() const { return count_; }
    std::size_t line(std::size_t layout, std::size_t read, bool gap) const {
        return first_[layout] + 2 * (read - 1) + (gap ? 1 : 0);
    }
    /// The state once `read` positions of the layout are read: idle when that completes it.
    std::size_t after(std::size_t layout, std::size_t read, bool gap) const {
        return read == Layouts()[layout].size ? Idle : line(layout, read, gap);
    }
    struct Line {
        std::size_t layout;
        std::size_t read;
        bool gap;
    };
    std::optional<Line> decode(std::size_t state) const {
        if (state < 2) {
            return std::nullopt;
        }
        const auto after = std::upper_bound(first_.begin(), first_.end(), state);
        const auto layout = static_cast<std::size_t>(after - first_.begin()) - 1;
        const std::size_t offset = state - first_[layout];
        return Line{layout, offset / 2 + 1, offset % 2 == 1};
    }

private:
    std::vector<std::size_t> first_;
    std::size_t count_ = 0;
};

/// What a character read into the line at `at` pays when it starts a field that no word gap
/// came before.
float JoinedFieldScore(const Layout& layout, const States::Line& at) {
    return layout.wordEnd(at.read) && !at.gap ? JoinedFieldCost : 0;
}

/// What the line at `at` pays for the positions it lacks when it ends there.
float MissingScore(const States::Line& at) {
    return MissingCost * static_cast<float>(Layouts()[at.layout].size - at.read);
}

enum class Action : std::uint8_t {
    None,
    Read,       ///< a reading fills the next positions
    Substitute, ///< the character stands for the next position's letter or nearest digit
    Merge,      ///< with the character before, one character for the next position
    Stray,      ///< set aside, the line goes on
    Other,      ///< other text
    Gap,        ///< a word gap, nothing changes but the state's flag
    SplitField, ///< a word gap inside a field, which the beacon never sends
    CutField,   ///< a word gap ends the field short
    EndOther,   ///< a pause ends the other text
    Noise,      ///< no character: read as nothing, its marks noise
};

/// What a step writes into the line under way: the position of its first character and the
/// characters; position -1 for a step that writes no character of a line.
struct Written {
    static constexpr std::size_t Capacity = 12; ///< more than any line's positions
    std::int8_t position = -1;
    std::array<char, Capacity> text{};

    Written() = default;
    Written(std::size_t at, std::string_view characters) : position(static_cast<std::int8_t>(at)) {
        std::copy_n(characters.begin(), std::min(characters.size(), Capacity), text.begin());
    }
    std::string_view characters() const {
        return {text.data(),
                static_cast<std::size_t>(std::find(text.begin(), text.end(), '\0') - text.begin())};
    }
    friend bool operator==(const Written&, const Written&) = default;
};

/// How a state was reached at one event.
struct Step {
    std::int32_t from = -1;
    Action action = Action::None;
    std::uint8_t reading = 0;
    std::uint8_t layout = 0; ///< of a line this step starts
    bool endsLine = false;   ///< the line under way before this character ended early
    bool startsLine = false;
    Written written{};
};

/// One way of taking an event (two, for a merge) from a state to a state, kept until the lines
/// the events make are decided, so that each character's best reading can be weighed against
/// every other.
struct Edge {
    std::int32_t from;
    std::int32_t to;
    float weight; ///< what the step adds to the path
    float score;  ///< the best path's score up to the end of the step through it
    bool merge;   ///< it takes the event before as well
    Written written{};
};

/// What a line's position holds once its path is decided.
struct Position {
    char character = '\0'; ///< '\0' for a position the line lacks
    float margin = std::numeric_limits<float>::infinity();
    bool guessed = false; ///< substituted or merged: not what the decoder heard
    std::string alternatives;
};

/// The text without its spaces.
std::string Compact(std::string_view text) {
    std::string compact;
    std::copy_if(text.begin(), text.end(), std::back_inserter(compact),
                 [](char c) { return c != ' '; });
    return compact;
}

/// What the decoder heard for the events: best readings, word gaps as spaces.
std::string HeardText(std::span<const MorseEvent> events) {
    std::string heard;
    for (const MorseEvent& event : events) {
        heard += event.text();
    }
    return heard;
}

/// Other text, or characters set aside, as heard.
BeaconLine Heard(std::string text, double start, double end) {
    BeaconLine line;
    line.heard = std::move(text);
    line.start = start;
    line.end = end;
    return OtherText(std::move(line));
}

/// The line the positions read into a layout make: "S1" and fields "80", "40" make "S1 80 40";
/// a short field stays short, missing ones are left out. Behind "?" when a character is in
/// doubt or the line is not complete.
BeaconLine LaidOut(const Layout& layout, const std::vector<Position>& positions,
                   std::span<const MorseEvent> events) {
    BeaconLine line;
    line.beacon = true;
    line.start = events.front().start;
    line.end = events.back().end;
    line.heard = HeardText(events);
    bool complete = positions.size() == layout.size;
    std::vector<std::size_t> columns(positions.size());
    std::string& text = line.text;
    text = layout.literal;
    for (std::size_t p = 0; p < std::min(positions.size(), layout.literal.size()); ++p) {
        columns[p] = p;
    }
    std::size_t begin = layout.literal.size();
    for (std::size_t w = 1; w < layout.wordEnds.size(); ++w) {
        std::string field;
        for (std::size_t p = begin; p < layout.wordEnds[w] && p < positions.size(); ++p) {
            if (positions[p].character == '\0') {
                complete = false;
                continue;
            }
            columns[p] = text.size() + 1 + field.size();
            field += positions[p].character;
        }
        if (!field.empty()) {
            text += ' ' + field;
        }
        begin = layout.wordEnds[w];
    }
    for (std::size_t p = 0; p < positions.size(); ++p) {
        const Position& position = positions[p];
        if (position.character == '\0') {
            continue;
        }
        const bool doubt = position.guessed || position.margin < BeaconReader::SureMargin;
        line.margin = std::min(line.margin, position.guessed ? 0.0f : position.margin);
        if (doubt) {
            line.doubts.push_back({columns[p] + 1, position.alternatives}); // after the "?"
        }
    }
    if (!complete) {
        line.margin = 0;
    }
    if (complete && line.doubts.empty()) {
        return line;
    }
    text = DoubtfulLine(text);
    // Other text the search forced into a beacon line's shape ("ST 599 599" read as "M2 599
    // 599") is better written as heard: its callsign or tag mostly guessed, or its reading far
    // from what was heard.
    std::size_t guessed = 0;
    for (std::size_t p = 0; p < layout.literal.size(); ++p) {
        guessed += p >= positions.size() || positions[p].guessed || positions[p].character == '\0';
    }
    const std::string reading = Compact(BestReading(text));
    if (2 * guessed > layout.literal.size() ||
        EditDistance(Compact(line.heard), reading) * MaxForcedShare > reading.size()) {
        return OtherText(std::move(line));
    }
    return line;
}

} // namespace

struct BeaconReader::Impl {
    Impl();
    void character(const MorseEvent& event);
    void wordGap(const MorseEvent& event);
    void decide(bool final);

    /// Starts the next event's steps.
    void beginEvent(const MorseEvent& event);
    /// Ends them: the scores after the event, and the steps kept for weighing.
    void endEvent();
    void relax(std::size_t to, float score, const Step& step);
    /// A character after which a new line, or other text, may start at state `from` with
    /// `score` (the line under way there ended early when `endsLine`).
    void startFrom(std::size_t from, float score, const MorseEvent& event, bool endsLine);
    /// The character (or merged `text`) read into the line at state `from`; `digit` is the one
    /// it stands for where a digit is guessed, `stray` what setting it aside costs.
    void continueLine(std::size_t from, float score, const MorseEvent& event, char digit,
                      float stray);
    /// The best score of any path through the held events after each of them, from each state
    /// to the end of what is held.
    std::vector<std::vector<float>> backward() const;
    /// How a decided step's characters stand against every other reading of its events: its
    /// margin, and the characters other readings put in the same place.
    void weigh(std::size_t event, const Step& step, float best,
               const std::vector<std::vector<float>>& after, Position& position) const;

    States states;
    std::vector<float> scores;
    std::vector<float> next;
    std::vector<float> beforeLast; ///< the scores before the last character, for merges
    bool lastWasCharacter = false;
    std::vector<MorseEvent> held;         ///< events since the last decision
    std::vector<std::vector<Step>> steps; ///< how each state was reached, per held event
    std::vector<std::vector<Edge>> edges; ///< every step considered, per held event
    std::vector<BeaconLine> lines;
};

BeaconReader::Impl::Impl()
    : scores(states.count(), Impossible), next(states.count()), beforeLast(states.count()) {
    scores[States::Idle] = 0;
}

void BeaconReader::Impl::beginEvent(const MorseEvent& event) {
    held.push_back(event);
    steps.emplace_back(states.count());
    edges.emplace_back();
    std::fill(next.begin(), next.end(), Impossible);
}

void BeaconReader::Impl::endEvent() {
    std::swap(scores, next);
    // Steps this far behind the best path so far cannot come near it: weighing needs only
    // those within a margin, and the rest would hold memory for every state at every event.
    const float floor = *std::max_element(scores.begin(), scores.end()) - KeptBehind;
    std::erase_if(edges.back(), [floor](const Edge& edge) { return edge.score < floor; });
}

void BeaconReader::Impl::relax(std::size_t to, float score, const Step& step) {
    const bool merge = step.action == Action::Merge;
    const auto from = static_cast<std::size_t>(step.from);
    const float base = merge ? beforeLast[from] : scores[from];
    edges.back().push_back(
        {step.from, static_cast<std::int32_t>(to), score - base, score, merge, step.written});
    if (score > next[to]) {
        next[to] = score;
        steps.back()[to] = step;
    }
}

void BeaconReader::Impl::startFrom(std::size_t from, float score, const MorseEvent& event,
                                   bool endsLine) {
    const auto from32 = static_cast<std::int32_t>(from);
    for (const Reading& reading : event.readings) {
        if (reading.text.empty() && !endsLine) {
            relax(from, score + reading.logLikelihood, {from32, Action::Noise});
        }
    }
    for (std::size_t l = 0; l < Layouts().size(); ++l) {
        const Layout& layout = Layouts()[l];
        const auto l8 = static_cast<std::uint8_t>(l);
        for (std::size_t r = 0; r < event.readings.size(); ++r) {
            const std::string& text = event.readings[r].text;
            if (text.empty() || text.size() >= layout.size ||
                !std::all_of(text.begin(), text.end(),
                             [&, i = 0u](char c) mutable { return layout.fits(i++, c); })) {
                continue;
            }
            relax(states.line(l, text.size(), false), score + event.readings[r].logLikelihood,
                  {from32, Action::Read, static_cast<std::uint8_t>(r), l8, endsLine, true,
                   Written(0, text)});
        }
        relax(states.line(l, 1, false), score + Substitution,
              {from32, Action::Substitute, 0, l8, endsLine, true,
               Written(0, std::string_view(layout.literal).substr(0, 1))});
    }
    const auto length = static_cast<float>(event.text().size());
    relax(States::Free, score + FreeTextCost * length,
          {from32, Action::Other, 0, 0, endsLine, false});
}

void BeaconReader::Impl::continueLine(std::size_t from, float score, const MorseEvent& event,
                                      char digit, float stray) {
    const States::Line at = *states.decode(from);
    const Layout& layout = Layouts()[at.layout];
    const auto from32 = static_cast<std::int32_t>(from);
    const float joined = JoinedFieldScore(layout, at);
    for (std::size_t r = 0; r < event.readings.size(); ++r) {
        const std::string& text = event.readings[r].text;
        if (text.empty()) {
            relax(from, score + event.readings[r].logLikelihood, {from32, Action::Noise});
            continue;
        }
        if (at.read + text.size() > layout.size) {
            continue;
        }
        bool fits = true;
        float inside = 0; // word ends the reading runs over
        for (std::size_t k = 0; k < text.size() && fits; ++k) {
            fits = layout.fits(at.read + k, text[k]);
            if (k > 0 && layout.wordEnd(at.read + k)) {
                inside += JoinedFieldCost;
            }
        }
        if (fits) {
            relax(states.after(at.layout, at.read + text.size(), false),
                  score + event.readings[r].logLikelihood + joined + inside,
                  {from32, Action::Read, static_cast<std::uint8_t>(r), 0, false, false,
                   Written(at.read, text)});
        }
    }
    const bool letter = at.read < layout.literal.size();
    const char stands = letter ? layout.literal[at.read] : digit;
    relax(states.after(at.layout, at.read + 1, false),
          score + (letter ? Substitution : DigitSubstitution) + joined,
          {from32, Action::Substitute, 0, 0, false, false,
           Written(at.read, std::string_view(&stands, 1))});
    relax(from, score + stray, {from32, Action::Stray, 0, 0, false, false});
}

void BeaconReader::Impl::character(const MorseEvent& event) {
    beginEvent(event);
    // What the character stands for where it is guessed or set aside: the same in every line.
    const char digit = NearestDigit(event);
    const float stray = StrayScore(event);
    for (std::size_t s = 0; s < scores.size(); ++s) {
        const float score = scores[s];
        if (score == Impossible) {
            continue;
        }
        if (s == States::Idle || s == States::Free) {
            startFrom(s, score, event, false);
            continue;
        }
        continueLine(s, score, event, digit, stray);
        // The line ends here, short, and this character starts what follows.
        const States::Line at = *states.decode(s);
        startFrom(s, score + CutCost + MissingScore(at), event, true);
    }
    // The last two characters as one, read into the next position of a line under way.
    if (lastWasCharacter && held.size() >= 2) {
        const char c = MergedCharacter(held[held.size() - 2], event);
        for (std::size_t s = 2; s < beforeLast.size() && c != '\0'; ++s) {
            if (beforeLast[s] == Impossible) {
                continue;
            }
            const States::Line at = *states.decode(s);
            const Layout& layout = Layouts()[at.layout];
            if (!layout.fits(at.read, c)) {
                continue;
            }
            relax(states.after(at.layout, at.read + 1, false),
                  beforeLast[s] + MergeCost + JoinedFieldScore(layout, at),
                  {static_cast<std::int32_t>(s), Action::Merge, 0, 0, false, false,
                   Written(at.read, std::string_view(&c, 1))});
        }
    }
    beforeLast = scores;
    endEvent();
    lastWasCharacter = true;
    decide(false);
}

void BeaconReader::Impl::wordGap(const MorseEvent& event) {
    beginEvent(event);
    const bool pause = event.end - event.start > LinePauseSeconds;
    for (std::size_t s = 0; s < scores.size(); ++s) {
        const float score = scores[s];
        if (score == Impossible) {
            continue;
        }
        const auto from = static_cast<std::int32_t>(s);
        if (s == States::Idle) {
            relax(s, score, {from, Action::Gap});
            continue;
        }
        if (s == States::Free) {
            relax(pause ? States::Idle : States::Free, score,
                  {from, pause ? Action::EndOther : Action::Gap});
            continue;
        }
        const States::Line at = *states.decode(s);
        const Layout& layout = Layouts()[at.layout];
        if (layout.wordEnd(at.read)) {
            relax(states.line(at.layout, at.read, true), score, {from, Action::Gap});
            continue;
        }
        // Inside a word: a gap that should not be there, or a field that ended short.
        relax(s, score + SplitFieldCost, {from, Action::SplitField});
        const std::size_t end = layout.nextWordEnd(at.read);
        relax(states.after(at.layout, end, true),
              score + ShortFieldCost * static_cast<float>(end - at.read), {from, Action::CutField});
    }
    endEvent();
    lastWasCharacter = false;
    decide(false);
}

std::vector<std::vector<float>> BeaconReader::Impl::backward() const {
    // after[k][s]: the best a path can add after k events, from state s, to the end of what is
    // held. A path in the middle of a line there is charged what the line lacks, as at the end
    // of the audio: the events to come would have to make up the rest of its line, which the
    // path that completed its line reads as the next.
    std::vector<std::vector<float>> after(held.size() + 1,
                                          std::vector<float>(states.count(), Impossible));
    for (std::size_t s = 0; s < states.count(); ++s) {
        after.back()[s] = s >= 2 ? MissingScore(*states.decode(s)) : 0;
    }
    for (std::size_t k = held.size(); k-- > 0;) {
        // The steps of event k start after k events; a merge at event k + 1 does too.
        const auto take = [&](std::size_t event, bool merges) {
            for (const Edge& edge : edges[event]) {
                if (edge.merge != merges) {
                    continue;
                }
                const float onward = after[event + 1][static_cast<std::size_t>(edge.to)];
                float& best = after[k][static_cast<std::size_t>(edge.from)];
                best = std::max(best, edge.weight + onward);
            }
        };
        take(k, false);
        if (k + 1 < held.size()) {
            take(k + 1, true);
        }
    }
    return after;
}

void BeaconReader::Impl::weigh(std::size_t event, const Step& step, float best,
                               const std::vector<std::vector<float>>& after,
                               Position& position) const {
    // The events the step takes, and every step of any path that takes one of them otherwise.
    const std::size_t first = step.action == Action::Merge ? event - 1 : event;
    float rival = Impossible;
    std::vector<std::pair<float, char>> others;
    for (std::size_t e = first; e <= std::min(event + 1, held.size() - 1); ++e) {
        for (const Edge& edge : edges[e]) {
            const std::size_t edgeFirst = edge.merge ? e - 1 : e;
            if (edgeFirst > event || edge.written == step.written) {
                continue;
            }
            const float through = edge.score + after[e + 1][static_cast<std::size_t>(edge.to)];
            rival = std::max(rival, through);
            if (edge.written.position == step.written.position &&
                edge.written.text[0] != step.written.text[0] &&
                through > best - BeaconReader::SureMargin) {
                others.emplace_back(through, edge.written.text[0]);
            }
        }
    }
    position.margin = best - rival;
    std::sort(others.begin(), others.end(), std::greater<>());
    for (const auto& [through, c] : others) {
        if (position.alternatives.find(c) == std::string::npos) {
            position.alternatives += c;
        }
    }
}

void BeaconReader::Impl::decide(bool final) {
    // A line is given out once the likeliest path has just completed it, clearly ahead of any
    // path that reads the past otherwise; other text once a pause or the end closes it;
    // whatever is under way at the end of the audio, a line short of what it lacks.
    if (final) {
        for (std::size_t s = 2; s < scores.size(); ++s) {
            scores[s] += MissingScore(*states.decode(s));
        }
    }
    const auto best =
        static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    if (!final && held.size() < MaxHeld) {
        if (best != States::Idle) {
            return;
        }
        for (std::size_t s = 1; s < scores.size(); ++s) {
            if (scores[s] > scores[States::Idle] - DecideMargin) {
                return;
            }
        }
    }
    // The path back from the best state: how each event was taken, and the state after it.
    std::vector<Step> path(held.size());
    std::vector<std::size_t> after(held.size());
    std::size_t state = best;
    for (std::size_t i = held.size(); i-- > 0;) {
        after[i] = state;
        path[i] = steps[i][state];
        if (path[i].action == Action::Merge) {
            // It came from before the previous character, which it includes.
            path[i - 1] = {path[i].from, Action::None};
            --i;
        }
        state = static_cast<std::size_t>(path[i].from);
    }
    const std::vector<std::vector<float>> onward = backward();
    const float bestScore = scores[best];

    // Replay it, building the lines.
    std::optional<States::Line> line;
    std::vector<Position> positions;
    std::size_t lineFirst = 0; ///< the line's first event
    std::size_t lineLast = 0;
    bool split = false; ///< a word gap came inside the field under way
    bool gap = false;   ///< a word gap came since the line's last character
    std::string aside;
    double asideStart = 0;
    double asideEnd = 0;
    std::string other;
    double otherStart = 0;
    double otherEnd = 0;
    bool otherGap = false;
    const auto endLine = [&] {
        gap = false;
        if (!positions.empty()) {
            lines.push_back(LaidOut(Layouts()[line->layout], positions,
                                    std::span(held).subspan(lineFirst, lineLast + 1 - lineFirst)));
        }
        positions.clear();
        line.reset();
        split = false;
        if (!aside.empty()) {
            lines.push_back(Heard(std::exchange(aside, {}), asideStart, asideEnd));
        }
    };
    const auto endOther = [&] {
        if (!other.empty()) {
            lines.push_back(Heard(std::exchange(other, {}), otherStart, otherEnd));
        }
        otherGap = false;
    };
    std::size_t from = States::Idle;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const MorseEvent& event = held[i];
        const Step& step = path[i];
        const std::size_t to = after[i];
        if (step.action == Action::None) {
            continue; // the first of two merged characters: taken with the second
        }
        if (event.kind == MorseEvent::Kind::WordGap) {
            gap = true;
            if (step.action == Action::EndOther) {
                endOther();
            } else if (from == States::Free) {
                otherGap = true;
            } else if (step.action == Action::SplitField) {
                split = true;
            } else if (step.action == Action::CutField && line) {
                const std::size_t end = Layouts()[line->layout].nextWordEnd(positions.size());
                positions.resize(end); // the rest of the field stays empty
            }
            if (to == States::Idle && line) {
                endLine();
            }
            from = to;
            continue;
        }
        if (step.endsLine) {
            endLine();
        }
        if (step.startsLine) {
            endOther();
        }
        switch (step.action) {
        case Action::Other:
            if (other.empty()) {
                otherStart = event.start;
            } else if (otherGap) {
                other += ' ';
            }
            otherGap = false;
            other += event.text();
            otherEnd = event.end;
            break;
        case Action::Stray:
            if (aside.empty()) {
                asideStart = event.start;
            }
            aside += event.text();
            asideEnd = event.end;
            break;
        case Action::Read:
        case Action::Substitute:
        case Action::Merge: {
            if (step.startsLine) {
                line = States::Line{step.layout, 0, false};
                lineFirst = step.action == Action::Merge ? i - 1 : i;
            }
            Position weighed;
            weigh(i, step, bestScore, onward, weighed);
            // A letter or digit no reading gave, or one made of two characters the decoder heard
            // apart: the reader's guess, not what was heard.
            weighed.guessed = step.action == Action::Substitute || step.action == Action::Merge;
            if (split) {
                weighed.margin = 0; // where the field's characters belong is not known
                split = false;
            }
            const Layout& layout = Layouts()[line->layout];
            const std::string_view text = step.written.characters();
            for (std::size_t k = 0; k < text.size(); ++k) {
                Position position = weighed;
                position.character = text[k];
                // A field the beacon sends after a word gap, heard without one: where the
                // fields part is not known.
                const std::size_t at = positions.size();
                if (at > 0 && layout.wordEnd(at) && (k > 0 || !gap)) {
                    position.margin = 0;
                }
                positions.push_back(std::move(position));
            }
            gap = false;
            lineLast = i;
            if (positions.size() >= layout.size) {
                endLine();
            }
            break;
        }
        default:
            break;
        }
        from = to;
    }
    // At the end, or forced: what is under way.
    endLine();
    endOther();
    held.clear();
    steps.clear();
    edges.clear();
    std::fill(scores.begin(), scores.end(), Impossible);
    scores[States::Idle] = 0;
    lastWasCharacter = false;
}

BeaconLine OtherText(BeaconLine line) {
    line.beacon = false;
    line.doubts.clear();
    line.text = line.heard;
    line.margin = std::numeric_limits<float>::infinity();
    if (IsBeaconDataLine(line.text)) {
        line.text = DoubtfulLine(line.text);
        line.margin = 0;
    }
    return line;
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
    impl_->decide(true);
}

std::vector<BeaconLine> BeaconReader::takeLines() {
    return std::exchange(impl_->lines, {});
}

} // namespace quorvel::cw
