#include "keying_speed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::cw::detail {

namespace {

/// Stretches shorter than this share of a dot are noise and join their neighbours.
constexpr double FitShortestDots = 0.4;
/// A stretch's misfit is capped here (squared log distance), so that a Farnsworth gap or one
/// broken mark costs a fixed amount; each stretch lost as noise costs as much.
constexpr double FitCap = 0.35 * 0.35;
/// Fewer marks than this say nothing of the speed.
constexpr std::size_t FitMinMarks = 6;
/// Speeds tried, a step apart.
constexpr double FitStep = 1.1;
/// A fit is clear when every speed this far from it fits worse by this factor.
constexpr double FitFar = 1.4;
constexpr double FitMargin = 0.8;
/// Nor is it clear unless the marks stand this many noise amplitudes high in the sliding sum:
/// noise that a receiver's filter has smoothed fits a fast speed all too well, and keying
/// weaker than this is too weak to read anyway.
constexpr double ClearLevel = 2.8;
/// Marks are thresholded at half the highest level within this many dots either side.
constexpr double LocalDots = 10;

/// The squared log distance of a stretch (`logRatio`: the log of its length in dots) from the
/// nearest nominal length, 1 or 3 dots for a mark, 1, 3 or 7 for a gap, capped at FitCap.
double NominalMisfit(double logRatio, bool mark) {
    static const double LogThree = std::log(3.0);
    static const double LogSeven = std::log(7.0);
    const double x = logRatio;
    double nearest = std::min(x * x, (x - LogThree) * (x - LogThree));
    if (!mark) {
        nearest = std::min(nearest, (x - LogSeven) * (x - LogSeven));
    }
    return std::min(nearest, FitCap);
}

struct Stretch {
    bool mark;
    double blocks;
};

struct Thresholded {
    std::vector<Stretch> stretches; ///< whole ones: the first and last are cut off
    std::size_t lost = 0;           ///< stretches too short to count
    double level = 0;               ///< of the sliding sum during key-down
    std::size_t window = 0;
};

Thresholded Threshold(std::span<const std::complex<double>> blocks, double noise,
                      double dotBlocks) {
    Thresholded result;
    const auto window =
        std::max<std::size_t>(2, static_cast<std::size_t>(std::lround(FilterDots * dotBlocks)));
    result.window = window;
    if (blocks.size() < 8 * window) {
        return result;
    }
    std::vector<double> amplitudes;
    amplitudes.reserve(blocks.size());
    std::complex<double> running{0, 0};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        running += blocks[i];
        if (i >= window) {
            running -= blocks[i - window];
        }
        if (i + 1 >= window) {
            amplitudes.push_back(std::sqrt(std::norm(running)));
        }
    }
    std::vector<double> sorted = amplitudes;
    const std::size_t high = sorted.size() * 19 / 20;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(high),
                     sorted.end());
    result.level = sorted[high];
    // Half the level of the keyed stretches, or of the highest about each block where that is
    // lower: in a fade the marks are thresholded against their own level, not that of the
    // strongest stretch.
    const double floor = NoiseFloorFactor * std::sqrt(noise * static_cast<double>(window));
    const auto reach = static_cast<std::size_t>(LocalDots * dotBlocks);
    std::vector<char> above(amplitudes.size());
    // Indices of decreasing amplitudes within reach, from `front` on: each index enters once,
    // so a plain array holds the queue.
    std::vector<std::size_t> highest(amplitudes.size());
    std::size_t front = 0;
    std::size_t back = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < amplitudes.size(); ++i) {
        for (; next < amplitudes.size() && next <= i + reach; ++next) {
            while (back > front && amplitudes[highest[back - 1]] <= amplitudes[next]) {
                --back;
            }
            highest[back++] = next;
        }
        while (highest[front] + reach < i) {
            ++front;
        }
        above[i] = amplitudes[i] >
                   std::max(0.5 * std::min(amplitudes[highest[front]], result.level), floor);
    }
    const double shortest = FitShortestDots * dotBlocks;
    std::vector<Stretch>& stretches = result.stretches;
    std::size_t edge = 0;
    for (std::size_t n = 1; n <= amplitudes.size(); ++n) {
        const bool on = above[n - 1];
        if (n < amplitudes.size() && above[n] == on) {
            continue;
        }
        const auto length = static_cast<double>(n - edge);
        edge = n;
        if (!stretches.empty() && (stretches.back().mark == on || length < shortest)) {
            stretches.back().blocks += length;
            result.lost += stretches.back().mark == on ? 0 : 1;
        } else if (stretches.size() >= 2 && stretches.back().blocks < shortest) {
            const double dropped = stretches.back().blocks;
            stretches.pop_back();
            stretches.back().blocks += dropped + length;
            ++result.lost;
        } else {
            stretches.push_back({on, length});
        }
    }
    // The first and last stretches are cut by the ends of the blocks.
    if (stretches.size() >= 2) {
        stretches.pop_back();
        stretches.erase(stretches.begin());
    } else {
        stretches.clear();
    }
    return result;
}

/// The mean misfit of the stretches at this dot length, and how many marks it counts.
std::pair<double, std::size_t> Misfit(const Thresholded& keying, double dotBlocks) {
    double total = static_cast<double>(keying.lost) * FitCap;
    std::size_t counted = keying.lost;
    std::size_t marks = 0;
    for (const Stretch& stretch : keying.stretches) {
        if (!stretch.mark && stretch.blocks > 10 * dotBlocks) {
            continue; // a pause says nothing of the speed
        }
        total += NominalMisfit(std::log(stretch.blocks / dotBlocks), stretch.mark);
        ++counted;
        marks += stretch.mark ? 1 : 0;
    }
    return {counted == 0 ? std::numeric_limits<double>::infinity()
                         : total / static_cast<double>(counted),
            marks};
}

} // namespace

KeyingFit FitKeying(std::span<const std::complex<double>> blocks, double blockRate, double noise) {
    KeyingFit fit;
    fit.misfit = std::numeric_limits<double>::infinity();
    Thresholded best;
    double bestDot = 0;
    std::vector<std::pair<double, double>> tried; // dot, misfit
    for (double dot = DotEstimator::MinDot; dot <= DotEstimator::MaxDot; dot *= FitStep) {
        Thresholded keying = Threshold(blocks, noise, dot * blockRate);
        const auto [misfit, marks] = Misfit(keying, dot * blockRate);
        tried.emplace_back(dot, marks >= 2 ? misfit : std::numeric_limits<double>::infinity());
        if (marks < FitMinMarks) {
            continue;
        }
        if (misfit < fit.misfit) {
            fit.misfit = misfit;
            bestDot = dot;
            best = std::move(keying);
        }
    }
    if (bestDot == 0) {
        return fit;
    }
    // Clear when every speed far from the best fits markedly worse (a speed that makes out
    // next to no marks tells nothing, and so is no better).
    // A best fit at the fastest speed tried may be faster still, or broken-up marks: not clear.
    fit.clear = bestDot > DotEstimator::MinDot * std::sqrt(FitStep) &&
                best.level >= ClearLevel * std::sqrt(noise * static_cast<double>(best.window)) &&
                std::all_of(tried.begin(), tried.end(), [&](const auto& other) {
                    return std::abs(std::log(other.first / bestDot)) < std::log(FitFar) ||
                           fit.misfit < FitMargin * other.second;
                });
    // Refined from the stretches at the best speed.
    DotEstimator estimate(bestDot, 1);
    for (const Stretch& stretch : best.stretches) {
        if (stretch.mark) {
            estimate.addMark(stretch.blocks / blockRate);
        } else {
            estimate.addGap(stretch.blocks / blockRate);
        }
    }
    fit.dot = estimate.dot();
    fit.amplitude = best.level / static_cast<double>(best.window);
    for (const Stretch& stretch : best.stretches) {
        if (!stretch.mark && stretch.blocks / blockRate > 2 * fit.dot) {
            fit.longGaps.push_back(stretch.blocks / blockRate);
        }
    }
    return fit;
}

double KeyingMisfit(std::span<const std::complex<double>> blocks, double blockRate, double noise,
                    double dot) {
    return Misfit(Threshold(blocks, noise, dot * blockRate), dot * blockRate).first;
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
    constexpr double Step = 1.04;
    // A weak pull towards the current estimate keeps a short history from jumping.
    constexpr double Stay = 0.2;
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
            cost += NominalMisfit(s.logSeconds - logDot, s.mark);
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
