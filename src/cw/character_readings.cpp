#include "character_readings.h"

#include "morse_code.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>

namespace quorvel::cw::detail {

namespace {

/// Edits dearer than this are not tried.
constexpr double DoubtLimit = 12;
/// At most 2^MaxDoubts readings are tried per character.
constexpr int MaxDoubts = 10;
constexpr std::size_t MaxReadings = 8;
/// Where the marks as decided spell no character, the edit that makes one costs up to this
/// before the reading is any less sure (see ReadCharacter).
constexpr float RebuildAllowance = 3;
/// Readings this much less likely than the best are left out.
constexpr float ReadingFloor = -14;

using Kind = TrellisEdit::Kind;

bool Appends(const TrellisEdit& edit) {
    return edit.kind == Kind::AppendDot || edit.kind == Kind::AppendDash;
}

bool Prepends(const TrellisEdit& edit) {
    return edit.kind == Kind::PrependDot || edit.kind == Kind::PrependDash;
}

/// The elements an edit changes; two edits that share one cannot be made together. A mark
/// added after the last or before the first claims a place beyond the elements.
std::pair<std::size_t, std::size_t> Claimed(const TrellisEdit& edit) {
    constexpr std::size_t After = std::numeric_limits<std::size_t>::max() - 1;
    constexpr std::size_t Before = std::numeric_limits<std::size_t>::max();
    if (Appends(edit)) {
        return {After, After};
    }
    if (Prepends(edit)) {
        return {Before, Before};
    }
    if (edit.kind == TrellisEdit::Kind::Merge || edit.kind == TrellisEdit::Kind::Drop) {
        return {edit.element == 0 ? 0 : edit.element - 1, edit.element + 1};
    }
    return {edit.element, edit.element};
}

/// The text of the elements with the chosen edits made: characters split at breaks; empty
/// when a pattern is no character.
std::string Spell(std::span<const TrellisElement> elements,
                  std::span<const TrellisEdit* const> chosen) {
    const auto editAt = [&](std::size_t element) -> const TrellisEdit* {
        for (const TrellisEdit* edit : chosen) {
            if (edit->element == element && !Appends(*edit) && !Prepends(*edit)) {
                return edit;
            }
        }
        return nullptr;
    };
    const auto edge = [&](bool (*at)(const TrellisEdit&)) -> const TrellisEdit* {
        for (const TrellisEdit* edit : chosen) {
            if (at(*edit)) {
                return edit;
            }
        }
        return nullptr;
    };
    std::string text;
    unsigned pattern = 0;
    int length = 0;
    const auto add = [&](bool dash) {
        if (length < MaxPatternLength) {
            pattern |= (dash ? 1u : 0u) << length;
        }
        ++length;
    };
    const auto end = [&] {
        const char c =
            length <= MaxPatternLength ? CharacterByPattern[pattern | (1u << length)] : '\0';
        pattern = 0;
        length = 0;
        if (c == '\0') {
            return false;
        }
        text += c;
        return true;
    };
    if (const TrellisEdit* first = edge(Prepends)) {
        add(first->kind == Kind::PrependDash);
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const TrellisEdit* edit = editAt(i);
        if (i + 1 < elements.size()) {
            const TrellisEdit* next = editAt(i + 1);
            if (next != nullptr && next->kind == TrellisEdit::Kind::Merge) {
                add(true); // this mark, the gap and the next mark are one dash
                i += 2;
                continue;
            }
        }
        const TrellisElement& element = elements[i];
        if (!element.mark()) {
            if (edit != nullptr && edit->kind == TrellisEdit::Kind::Break && !end()) {
                return {};
            }
            continue;
        }
        if (edit != nullptr && edit->kind == TrellisEdit::Kind::Split) {
            add(false);
            add(false);
            continue;
        }
        if (edit != nullptr && edit->kind == TrellisEdit::Kind::Drop) {
            // Gone, and the gaps either side with it: between two marks they make a
            // character gap.
            if (length > 0 && i + 1 < elements.size() && !end()) {
                return {};
            }
            ++i;
            continue;
        }
        const bool dash = element.kind == TrellisElement::Kind::Dash;
        add(edit != nullptr && edit->kind == TrellisEdit::Kind::Flip ? !dash : dash);
    }
    if (const TrellisEdit* last = edge(Appends)) {
        add(last->kind == Kind::AppendDash);
    }
    return end() ? text : std::string{};
}

} // namespace

std::vector<Reading> ReadCharacter(const TrellisGroup& group) {
    // Try the most doubtful edits, alone and together.
    std::vector<const TrellisEdit*> doubtful;
    for (const TrellisEdit& edit : group.edits) {
        if (edit.cost < DoubtLimit) {
            doubtful.push_back(&edit);
        }
    }
    std::sort(doubtful.begin(), doubtful.end(),
              [](const TrellisEdit* a, const TrellisEdit* b) { return a->cost < b->cost; });
    if (doubtful.size() > static_cast<std::size_t>(MaxDoubts)) {
        doubtful.resize(MaxDoubts);
    }

    std::vector<Reading> readings;
    std::vector<const TrellisEdit*> chosen;
    bool heard = false; // the marks as decided spell a character
    const unsigned combinations = 1u << doubtful.size();
    for (unsigned mask = 0; mask < combinations; ++mask) {
        chosen.clear();
        double score = 0;
        bool compatible = true;
        for (std::size_t b = 0; b < doubtful.size() && compatible; ++b) {
            if (((mask >> b) & 1u) == 0) {
                continue;
            }
            const auto [first, last] = Claimed(*doubtful[b]);
            for (const TrellisEdit* other : chosen) {
                const auto [otherFirst, otherLast] = Claimed(*other);
                compatible = compatible && (last < otherFirst || otherLast < first);
            }
            chosen.push_back(doubtful[b]);
            score -= doubtful[b]->cost;
        }
        if (!compatible || score < ReadingFloor) {
            continue;
        }
        std::string text = Spell(group.elements, chosen);
        if (text.empty()) {
            continue;
        }
        heard = heard || mask == 0;
        const auto same = std::find_if(readings.begin(), readings.end(),
                                       [&](const Reading& r) { return r.text == text; });
        if (same == readings.end()) {
            readings.push_back({std::move(text), static_cast<float>(score)});
        } else {
            same->logLikelihood = std::max(same->logLikelihood, static_cast<float>(score));
        }
    }
    std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
        return a.logLikelihood > b.logLikelihood;
    });
    if (readings.empty()) {
        readings.push_back({"?", 0});
    }
    if (readings.size() > MaxReadings) {
        readings.resize(MaxReadings);
    }
    if (group.absence < -ReadingFloor) {
        readings.push_back({"", static_cast<float>(-group.absence)}); // the marks were noise
    }
    // Where the marks as decided spell no character, every reading is an edit of them. A cheap
    // one is the usual doubtful gap or mark put right; a dear one rebuilds the character from
    // marks the decision missed (a dash lost in a fade), and edits dearer still were not even
    // tried: such a reading keeps what it costs beyond the cheap.
    const float best = heard ? readings.front().logLikelihood
                             : std::max(readings.front().logLikelihood, -RebuildAllowance);
    for (Reading& reading : readings) {
        reading.logLikelihood -= best;
    }
    return readings;
}

} // namespace quorvel::cw::detail
