// The speed of the keying: a dot length followed from decided marks and gaps, and a fresh fit
// from tuned baseband blocks that no earlier decision can mislead. Internal to the Morse decoder
// library.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace quorvel::cw::detail {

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
