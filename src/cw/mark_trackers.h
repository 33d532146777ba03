// What decided marks teach about the tone: its own phase, and the marks' level. Internal to the
// Morse decoder library.
#pragma once

#include "keying_trellis.h"

#include <array>
#include <deque>
#include <utility>

namespace quorvel::cw::detail {

/// The tone's own phase, followed from decided marks by a Kalman filter on phase, rate and
/// acceleration: what it should be at the next marks and how sure that is, so that they can be
/// detected coherently. Measured against the tuning oscillator's phase, it is free of the
/// jitter that the frequency-locked loop adds to the tuned blocks.
class PhaseTracker {
public:
    /// Wander of the phase and of the acceleration, variances gained a block.
    PhaseTracker(double phaseWander, double accelerationWander);
    void reset();
    /// Where the tone starts: its rate and acceleration (radians a block, a block squared) as
    /// the tuning says, with their variances.
    void expect(double rate, double rateVariance, double acceleration, double accelerationVariance);
    /// A decided mark (see TrellisElement), with noise of variance `noise` a block.
    void addMark(const TrellisElement& mark, double noise);
    const KeyingTrellis::Phase& phase() const { return phase_; }

private:
    KeyingTrellis::Phase phase_;
    double rate_ = 0;
    double rateVariance_ = 0;
    double acceleration_ = 0;
    double accelerationVariance_ = 0;
    int misses_ = 0;
};

/// The marks' level (|block| during key-down), followed from decided marks by a Kalman filter
/// on its logarithm and the rate that changes at: fading is followed, and a little foreseen.
/// How fast the level may wander is learned from the marks: a steady signal keeps it tight,
/// deep fast fading opens it up. What it foresees stays near the levels the marks lately had:
/// fading goes up and down, and its trend carried on over a pause would leave the signal far
/// behind.
class LevelTracker {
public:
    /// Wander of the log level and of its rate (nepers a block), variances gained a block;
    /// marks count as lately for `memory` blocks.
    LevelTracker(double levelWander, double rateWander, double memory);
    /// A first level at block `time`, known to within `spread` nepers.
    void reset(double level, double spread, double time);
    void addMark(const TrellisElement& mark, double noise);
    /// The level expected at block `time`; how far it may be off (nepers), within a character
    /// as far as it went lately; and how well the marks so far know it (nepers).
    double at(double time) const;
    double spreadAt(double time) const;
    double knownTo(double time) const;
    /// How far the level may wander over `blocks` blocks (nepers), as fast as it has lately.
    double wander(double blocks) const;

private:
    double logAt(double time) const;
    /// The lowest and highest log level of the marks lately, and a little beyond.
    std::pair<double, double> recentRange() const;
    /// The variance of the log level predicted `dt` blocks on from the last update.
    double predictedVariance(double dt) const;

    double time_ = 0;
    std::array<double, 2> state_{};                     ///< log level, its rate
    std::array<std::array<double, 2>, 2> covariance_{}; ///< of the state
    double levelWander_;
    double rateWander_;
    double fading_ = 1; ///< the factor the wander is taken by, as the marks have shown it
    double memory_;
    std::deque<std::pair<double, double>> recent_; ///< the marks lately: block, log level
};

} // namespace quorvel::cw::detail
