#include "keying.h"

#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace quorvel::cw::detail {

namespace {

/// Edits dearer than this are not tried.
constexpr double DoubtLimit = 7;
/// At most 2^MaxDoubts readings are tried per character.
constexpr int MaxDoubts = 10;
constexpr std::size_t MaxReadings = 8;
/// Readings this much less likely than the best are left out.
constexpr float ReadingFloor = -14;

/// The elements an edit changes; two edits that share one cannot be made together.
std::pair<std::size_t, std::size_t> Claimed(const TrellisEdit& edit) {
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
            if (edit->element == element) {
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
    const float best = readings.front().logLikelihood;
    for (Reading& reading : readings) {
        reading.logLikelihood -= best;
    }
    return readings;
}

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
    const double threshold = std::max(
        0.5 * result.level, NoiseFloorFactor * std::sqrt(noise * static_cast<double>(window)));
    const double shortest = FitShortestDots * dotBlocks;
    std::vector<Stretch>& stretches = result.stretches;
    std::size_t edge = 0;
    for (std::size_t n = 1; n <= amplitudes.size(); ++n) {
        const bool on = amplitudes[n - 1] > threshold;
        if (n < amplitudes.size() && (amplitudes[n] > threshold) == on) {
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
    fit.clear = std::all_of(tried.begin(), tried.end(), [&](const auto& other) {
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

namespace {

/// A mark whose energy is below this many times the noise's says little of the phase.
constexpr double PhaseMinEnergy = 4;
/// A phase this many standard deviations from the expected one is not taken; after
/// PhaseMaxMisses of those in a row the phase counts as lost.
constexpr double PhaseGate = 3.5;
constexpr int PhaseMaxMisses = 3;

double Wrap(double radians) {
    return std::remainder(radians, 2 * std::numbers::pi);
}

} // namespace

PhaseTracker::PhaseTracker(double phaseWander, double accelerationWander) {
    phase_.phaseWander = phaseWander;
    phase_.accelerationWander = accelerationWander;
}

void PhaseTracker::reset() {
    phase_.known = false;
    misses_ = 0;
}

void PhaseTracker::expect(double rate, double rateVariance, double acceleration,
                          double accelerationVariance) {
    reset();
    rate_ = rate;
    rateVariance_ = rateVariance;
    acceleration_ = acceleration;
    accelerationVariance_ = accelerationVariance;
}

void PhaseTracker::addMark(const TrellisElement& mark, double noise) {
    const auto blocks = static_cast<double>(mark.blocks());
    const double energy = std::norm(mark.sum) / (blocks * noise);
    if (energy < PhaseMinEnergy) {
        return;
    }
    // The phase of a sum whose signal stands sqrt(energy) above the noise scatters by about
    // 1 / sqrt(2 energy) radians.
    const double measured = std::arg(mark.sum) + mark.reference;
    const double spread = 1 / (2 * energy);
    KeyingTrellis::Phase& p = phase_;
    auto& c = p.covariance;
    if (!p.known) {
        p.known = true;
        p.time = mark.middle;
        p.state = {Wrap(measured), rate_, acceleration_};
        c = {};
        c[0][0] = spread;
        c[1][1] = rateVariance_;
        c[2][2] = accelerationVariance_;
        misses_ = 0;
        return;
    }
    // Predict to the mark's middle: x = F x, P = F P F' + Q.
    const double dt = mark.middle - p.time;
    const std::array<std::array<double, 3>, 3> f{{{1, dt, dt * dt / 2}, {0, 1, dt}, {0, 0, 1}}};
    std::array<std::array<double, 3>, 3> fc{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                fc[i][j] += f[i][k] * c[k][j];
            }
        }
    }
    std::array<std::array<double, 3>, 3> predicted{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                predicted[i][j] += fc[i][k] * f[j][k];
            }
        }
    }
    // The acceleration's random walk, integrated twice; the phase's own.
    const double q = p.accelerationWander;
    const std::array<std::array<double, 3>, 3> noiseGain{
        {{std::pow(dt, 5) / 20, std::pow(dt, 4) / 8, std::pow(dt, 3) / 6},
         {std::pow(dt, 4) / 8, std::pow(dt, 3) / 3, dt * dt / 2},
         {std::pow(dt, 3) / 6, dt * dt / 2, dt}}};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            predicted[i][j] += q * noiseGain[i][j];
        }
    }
    predicted[0][0] += p.phaseWander * dt;
    p.state = {Wrap(p.at(mark.middle)), p.state[1] + dt * p.state[2], p.state[2]};
    p.time = mark.middle;
    c = predicted;
    // Correct by the measured phase.
    const double innovation = Wrap(measured - p.state[0]);
    const double total = c[0][0] + spread;
    if (innovation * innovation > PhaseGate * PhaseGate * total) {
        if (++misses_ >= PhaseMaxMisses) {
            // Lost: start again from the tuning, which has followed the tone meanwhile.
            reset();
        }
        return;
    }
    misses_ = 0;
    const std::array<double, 3> gain{c[0][0] / total, c[1][0] / total, c[2][0] / total};
    for (std::size_t i = 0; i < 3; ++i) {
        p.state[i] += gain[i] * innovation;
    }
    p.state[0] = Wrap(p.state[0]);
    const std::array<double, 3> row = c[0];
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            c[i][j] -= gain[i] * row[j];
        }
    }
}

LevelTracker::LevelTracker(double levelWander, double rateWander)
    : levelWander_(levelWander), rateWander_(rateWander) {}

void LevelTracker::reset(double level, double spread, double time) {
    time_ = time;
    state_ = {std::log(std::max(level, 1e-30)), 0};
    covariance_ = {};
    covariance_[0][0] = spread * spread;
    covariance_[1][1] = 0;
}

double LevelTracker::at(double time) const {
    return std::exp(state_[0] + (time - time_) * state_[1]);
}

double LevelTracker::spreadAt(double time) const {
    return std::sqrt(predictedVariance(time - time_));
}

double LevelTracker::predictedVariance(double dt) const {
    const auto& c = covariance_;
    return c[0][0] + 2 * dt * c[0][1] + dt * dt * c[1][1] + dt * levelWander_ +
           dt * dt * dt / 3 * rateWander_;
}

void LevelTracker::addMark(const TrellisElement& mark, double noise) {
    const auto blocks = static_cast<double>(mark.blocks());
    const double power = std::norm(mark.sum);
    const double energy = power / (blocks * noise);
    if (energy < PhaseMinEnergy) {
        return;
    }
    // The mark's own level, its noise's share taken out; its log scatters by about
    // 1 / sqrt(2 energy).
    const double measured =
        0.5 * std::log(std::max(power - blocks * noise, 0.25 * power) / (blocks * blocks));
    const double spread = 1 / (2 * energy);
    // Predict to the mark's middle.
    const double dt = mark.middle - time_;
    auto& c = covariance_;
    const double c00 = predictedVariance(dt);
    const double c01 = c[0][1] + dt * c[1][1] + dt * dt / 2 * rateWander_;
    const double c11 = c[1][1] + dt * rateWander_;
    state_[0] += dt * state_[1];
    time_ = mark.middle;
    // Correct.
    const double total = c00 + spread;
    const double innovation = measured - state_[0];
    const double gainLevel = c00 / total;
    const double gainRate = c01 / total;
    state_[0] += gainLevel * innovation;
    state_[1] += gainRate * innovation;
    c[0][0] = (1 - gainLevel) * c00;
    c[0][1] = c[1][0] = (1 - gainLevel) * c01;
    c[1][1] = c11 - gainRate * c01;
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
