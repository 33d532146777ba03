#include "mark_trackers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::cw::detail {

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

namespace {

/// How the level tracker learns how fast the level moves: each mark moves the wander's factor
/// by e^(FadingFollow (surprise - 1)), the surprise (squared innovation over its variance)
/// counted up to MaxSurprise, the factor kept between 1 and MaxFading (20 dB fades at 1 Hz).
constexpr double FadingFollow = 0.15;
constexpr double MaxSurprise = 10;
constexpr double MaxFading = 150;
/// Variance (nepers^2) a mark's level gets from where the decision put its edges: a block or
/// two either way of a dot.
constexpr double EdgeSpread = 0.01;
/// The level foreseen stays within this many nepers of the levels the marks lately had.
constexpr double LevelBeyond = 0.3;

} // namespace

LevelTracker::LevelTracker(double levelWander, double rateWander, double memory)
    : levelWander_(levelWander), rateWander_(rateWander), memory_(memory) {}

void LevelTracker::reset(double level, double spread, double time) {
    time_ = time;
    state_ = {std::log(std::max(level, 1e-30)), 0};
    covariance_ = {};
    covariance_[0][0] = spread * spread;
    covariance_[1][1] = 0;
    fading_ = 1;
    recent_.clear();
}

std::pair<double, double> LevelTracker::recentRange() const {
    const auto [low, high] =
        std::minmax_element(recent_.begin(), recent_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
    return {low->second - LevelBeyond, high->second + LevelBeyond};
}

double LevelTracker::logAt(double time) const {
    const double level = state_[0] + (time - time_) * state_[1];
    if (recent_.empty()) {
        return level;
    }
    const auto [low, high] = recentRange();
    return std::clamp(level, low, high);
}

double LevelTracker::at(double time) const {
    return std::exp(logAt(time));
}

double LevelTracker::knownTo(double time) const {
    return std::sqrt(predictedVariance(time - time_));
}

double LevelTracker::spreadAt(double time) const {
    const double spread = knownTo(time);
    if (recent_.empty()) {
        return spread;
    }
    // Within a character a fading level may go anywhere it went lately: the marks of one
    // character may not wait for the level to be followed there.
    const double level = logAt(time);
    const auto [low, high] = recentRange();
    return std::max({spread, (level - low) / 2, (high - level) / 2});
}

double LevelTracker::wander(double blocks) const {
    return std::sqrt(fading_ *
                     (blocks * levelWander_ + blocks * blocks * blocks / 3 * rateWander_));
}

double LevelTracker::predictedVariance(double dt) const {
    const auto& c = covariance_;
    return c[0][0] + 2 * dt * c[0][1] + dt * dt * c[1][1] + fading_ * dt * levelWander_ +
           fading_ * dt * dt * dt / 3 * rateWander_;
}

void LevelTracker::addMark(const TrellisElement& mark, double noise) {
    const auto blocks = static_cast<double>(mark.blocks());
    const double power = std::norm(mark.sum);
    const double energy = power / (blocks * noise);
    if (energy < PhaseMinEnergy) {
        return;
    }
    // The mark's own level, its noise's share taken out.
    const double measured =
        0.5 * std::log(std::max(power - blocks * noise, 0.25 * power) / (blocks * blocks));
    // Its log scatters by about 1 / sqrt(2 energy), and by the share of its blocks the
    // decision put on the wrong side of its edges.
    const double spread = 1 / (2 * energy) + EdgeSpread;
    recent_.emplace_back(mark.middle, measured);
    while (recent_.front().first < mark.middle - memory_) {
        recent_.pop_front();
    }
    // Predict to the mark's middle.
    const double dt = mark.middle - time_;
    auto& c = covariance_;
    const double c00 = predictedVariance(dt);
    const double c01 = c[0][1] + dt * c[1][1] + fading_ * dt * dt / 2 * rateWander_;
    const double c11 = c[1][1] + fading_ * dt * rateWander_;
    state_[0] += dt * state_[1];
    time_ = mark.middle;
    // Correct.
    const double total = c00 + spread;
    const double innovation = measured - state_[0];
    // Fading faster than the wander foresees shows as innovations larger than their spread:
    // the wander grows until they match it, and shrinks back when the level is steady.
    const double surprise = std::min(innovation * innovation / total, MaxSurprise);
    fading_ = std::clamp(fading_ * std::exp(FadingFollow * (surprise - 1)), 1.0, MaxFading);
    const double gainLevel = c00 / total;
    const double gainRate = c01 / total;
    state_[0] += gainLevel * innovation;
    state_[1] += gainRate * innovation;
    c[0][0] = (1 - gainLevel) * c00;
    c[0][1] = c[1][0] = (1 - gainLevel) * c01;
    c[1][1] = c11 - gainRate * c01;
}

} // namespace quorvel::cw::detail
