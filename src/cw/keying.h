// From decided marks and gaps to characters: the readings of a character with their
// likelihoods, and the speed estimate. Internal to the Morse decoder library.
#pragma once

#include "keying_trellis.h"
#include "morse_event.h"

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace quorvel::cw::detail {

/// The readings of a decided character, best first, each with its log-likelihood relative to
/// the best: the character as decided, and as the cheapest of its edits, alone and together,
/// make it. Doubtful gaps may give two characters; an empty reading last, where the marks may
/// all have been noise.
std::vector<Reading> ReadCharacter(const TrellisGroup& group);

/// The dot length that best explains recent marks (1 or 3 dots) and gaps (1, 3 or 7 dots):
/// a robust fit over the last few dozen, so that a run of dashes or of dots alone cannot
/// mislead it the way clustering marks by length would.
class DotEstimator {
public:
    static constexpr double MinDot = 0.025; ///< seconds: 48 WPM, well above 35
    static constexpr double MaxDot = 0.150; ///< 8 WPM, below 10

    /// `follow`: the share of the way from the estimate to each new fit that it moves (1 for
    /// a first guess from a short stretch, less to ride out odd stretches).
    DotEstimator(double initialDot, double follow);

    void addMark(double seconds);
    void addGap(double seconds);
    double dot() const { return dot_; }

private:
    void refit();

    static constexpr std::size_t History = 40;
    struct Stretch {
        double logSeconds;
        bool mark;
    };
    std::array<Stretch, History> history_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    double dot_;
    double follow_;
};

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
class LevelTracker {
public:
    /// Wander of the log level and of its rate (nepers a block), variances gained a block.
    LevelTracker(double levelWander, double rateWander);
    /// A first level at block `time`, known to within `spread` nepers.
    void reset(double level, double spread, double time);
    void addMark(const TrellisElement& mark, double noise);
    /// The level expected at block `time`, and how far it may be off (nepers).
    double at(double time) const;
    double spreadAt(double time) const;

private:
    /// The variance of the log level predicted `dt` blocks on from the last update.
    double predictedVariance(double dt) const;

    double time_ = 0;
    std::array<double, 2> state_{};                     ///< log level, its rate
    std::array<std::array<double, 2>, 2> covariance_{}; ///< of the state
    double levelWander_;
    double rateWander_;
};

/// The sliding sum over tuned baseband blocks spans this share of a dot: as much of a dot as is
/// sure to be key-down. The speed fit thresholds it; the decoder's frequency-locked loop runs
/// on it (and a display shows its level), so the level a fit finds is the level the loop sees.
constexpr double FilterDots = 0.8;
/// A mark in that sum stands at least this many noise amplitudes high: the speed fit's floor
/// whatever the marks' level, and the loop's reference level until one is known.
constexpr double NoiseFloorFactor = 2.1;

/// What the keying in a stretch of tuned baseband blocks says of the speed, by thresholding
/// a sliding sum as long as most of a dot, for every speed in turn: at the right speed the
/// marks and gaps come out 1, 3 and 7 dots long, at a wrong one they fit badly or break up.
/// Independent of any earlier decision, so it cannot lock onto a wrong speed.
struct KeyingFit {
    double dot = 0;       ///< seconds; 0 when the stretch holds too few marks
    double amplitude = 0; ///< |block| during key-down
    double misfit = 0;    ///< mean squared log distance of marks and gaps from 1, 3 and 7 dots
    bool clear = false;   ///< every speed far from this one fits markedly worse
    std::vector<double> longGaps; ///< seconds: the gaps longer than two dots
};

/// The best fit over the blocks (`blockRate` a second, noise E|n|^2 per block).
KeyingFit FitKeying(std::span<const std::complex<double>> blocks, double blockRate, double noise);

/// The misfit of the blocks' keying at one speed (seconds a dot).
double KeyingMisfit(std::span<const std::complex<double>> blocks, double blockRate, double noise,
                    double dot);

} // namespace quorvel::cw::detail
