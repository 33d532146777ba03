#include "keying.h"

#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::cw::detail {

namespace {

/// Spread of a measured element around its nominal length, as a standard deviation of the
/// natural log of the ratio: hand keying (+-20 %) and threshold noise together.
constexpr double LogSpread = 0.3;
/// Decisions whose log-likelihood ratio is beyond this are not tried the other way.
constexpr double DoubtLimit = 7;
/// At most 2^MaxDoubts readings are tried per group.
constexpr int MaxDoubts = 10;
constexpr std::size_t MaxReadings = 8;
/// Readings this much less likely than the best are left out.
constexpr float ReadingFloor = -14;

double LogNormalScore(double seconds, double nominal) {
    const double x = std::log(seconds / nominal) / LogSpread;
    return -0.5 * x * x;
}

/// log P(long) - log P(short) for a stretch whose short and long forms are `shortUnits` and
/// `longUnits` dots; anything beyond the long form counts as long.
double LongOverShort(double seconds, double dot, double shortUnits, double longUnits) {
    const double longNominal = longUnits * dot;
    const double longScore = seconds >= longNominal ? 0 : LogNormalScore(seconds, longNominal);
    const double shortScore = LogNormalScore(seconds, shortUnits * dot);
    return longScore - shortScore;
}

struct Decision {
    double llr;  ///< log P(dash or break) - log P(dot or no break)
    bool choice; ///< the more likely one
    std::size_t at;
};

} // namespace

std::vector<Reading> ReadGroup(std::span<const Mark> marks, double dot) {
    const std::size_t n = marks.size();
    // decisions[0..n) are dash-or-dot; decisions[n..2n-1) are break-after-mark-i.
    std::vector<Decision> decisions;
    decisions.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double llr = LongOverShort(marks[i].duration(), dot, DotUnits, DashUnits);
        decisions.push_back({llr, llr > 0, i});
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double gap = std::max(marks[i + 1].start - marks[i].end, 1e-4);
        const double llr = LongOverShort(gap, dot, ElementGapUnits, CharacterGapUnits);
        decisions.push_back({llr, llr > 0, n + i});
    }
    // Try the most doubtful decisions both ways.
    std::vector<std::size_t> doubtful;
    for (std::size_t k = 0; k < decisions.size(); ++k) {
        if (std::abs(decisions[k].llr) < DoubtLimit) {
            doubtful.push_back(k);
        }
    }
    std::sort(doubtful.begin(), doubtful.end(), [&](std::size_t a, std::size_t b) {
        return std::abs(decisions[a].llr) < std::abs(decisions[b].llr);
    });
    if (doubtful.size() > static_cast<std::size_t>(MaxDoubts)) {
        doubtful.resize(MaxDoubts);
    }

    std::vector<Reading> readings;
    std::vector<bool> choice(decisions.size());
    const unsigned combinations = 1u << doubtful.size();
    for (unsigned mask = 0; mask < combinations; ++mask) {
        double score = 0; // the best reading, every decision its likelier way
        for (std::size_t k = 0; k < decisions.size(); ++k) {
            choice[k] = decisions[k].choice;
        }
        for (std::size_t b = 0; b < doubtful.size(); ++b) {
            if ((mask >> b) & 1u) {
                const std::size_t k = doubtful[b];
                choice[k] = !choice[k];
                score -= std::abs(decisions[k].llr);
            }
        }
        if (score < ReadingFloor) {
            continue;
        }
        std::string text;
        unsigned pattern = 0;
        int length = 0;
        bool valid = true;
        for (std::size_t i = 0; i < n && valid; ++i) {
            if (choice[i]) {
                pattern |= 1u << length;
            }
            ++length;
            const bool ends = i + 1 == n || choice[n + i];
            if (ends) {
                const char c = length <= MaxPatternLength
                                   ? CharacterByPattern[pattern | (1u << length)]
                                   : '\0';
                valid = c != '\0';
                text += c;
                pattern = 0;
                length = 0;
            }
        }
        if (valid) {
            readings.push_back({std::move(text), static_cast<float>(score)});
        }
    }
    std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
        return a.logLikelihood > b.logLikelihood;
    });
    if (readings.empty()) {
        return {{"?", 0}};
    }
    if (readings.size() > MaxReadings) {
        readings.resize(MaxReadings);
    }
    const float best = readings.front().logLikelihood;
    for (Reading& reading : readings) {
        reading.logLikelihood -= best;
    }
    return readings;
}

DotEstimator::DotEstimator(double initialDot, double follow) : dot_(initialDot), follow_(follow) {}

void DotEstimator::addMark(double seconds) {
    history_[next_] = {std::log(std::max(seconds, 1e-3)), true};
    next_ = (next_ + 1) % History;
    count_ = std::min(count_ + 1, History);
    refit();
}

void DotEstimator::addGap(double seconds) {
    if (seconds > 10 * MaxDot) {
        return; // a pause says nothing about the speed
    }
    history_[next_] = {std::log(std::max(seconds, 1e-3)), false};
    next_ = (next_ + 1) % History;
    count_ = std::min(count_ + 1, History);
}

void DotEstimator::refit() {
    // Each stretch adds its squared log distance to the nearest nominal length, capped so
    // that a Farnsworth gap or a broken mark costs a fixed amount instead of pulling the fit.
    constexpr double Cap = 0.35 * 0.35;
    constexpr double Step = 1.02;
    // A weak pull towards the current estimate keeps a short history from jumping.
    constexpr double Stay = 0.2;
    static const double LogThree = std::log(3.0);
    static const double LogSeven = std::log(7.0);
    if (count_ < 3) {
        return;
    }
    double bestCost = 0;
    double best = dot_;
    bool first = true;
    for (double dot = MinDot; dot <= MaxDot; dot *= Step) {
        const double logDot = std::log(dot);
        double cost = Stay * std::pow(std::log(dot / dot_), 2);
        for (std::size_t i = 0; i < count_; ++i) {
            const Stretch& s = history_[i];
            const double x = s.logSeconds - logDot;
            double nearest = std::min(x * x, (x - LogThree) * (x - LogThree));
            if (!s.mark) {
                nearest = std::min(nearest, (x - LogSeven) * (x - LogSeven));
            }
            cost += std::min(nearest, Cap);
        }
        if (first || cost < bestCost) {
            bestCost = cost;
            best = dot;
            first = false;
        }
    }
    dot_ *= std::pow(best / dot_, follow_);
}

} // namespace quorvel::cw::detail
