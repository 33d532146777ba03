// The one owner of a followed signal's tone: where the tone is, learned from the spectrum rows.
// Internal to the Morse decoder library.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::cw::detail {

/// Follows one tone through a pass: a Kalman filter on its frequency and rate of change, fed by
/// the peak of each spectrum row near where the tone is expected, follows Doppler curves; a
/// tone that leaves its place at once for a free place nearby (a receiver that a Doppler
/// program retunes) is followed there. Rows come ahead of the samples mixed at the tone it
/// gives (see Delay); a jump seen later is told (takeJump), so that what was mixed since can be
/// mixed again. Times are decimated sample indices.
class Tuner {
public:
    /// What the tuner may know of the tone when it is made.
    struct Start {
        double hz = 0;
        double hzPerSecond = 0;
        double time = 0;     ///< decimated index where hz holds
        bool byHand = false; ///< set by the user: no jumps, only a little drift followed
    };
    /// Seconds the samples mixed trail the rows seen: more than half a row's window, so that
    /// each sample is mixed once a row centred after it has been seen. A jump is often
    /// confirmed later (takeJump).
    static constexpr double Delay = 0.1;

    Tuner(double rate, double binHz, const Start& start);

    /// A spectrum row centred at `time`: its bins' power, and the mean power of a noise-only
    /// bin.
    void observe(std::span<const float> power, double noise, double time);

    /// The tone at `time` as the rows seen so far tell it.
    double toneAt(double time) const;
    /// The tone at the latest row.
    double toneHz() const { return hz_; }

    /// Where the latest jumps began, the earliest of them, since the last call (the tone
    /// before that is unchanged); nothing when there was none.
    std::optional<double> takeJump();
    /// Where the latest jump began.
    double jumpStart() const { return liveFrom_; }
    /// The latest jump began at `time` after all (the audio shows where better than the rows):
    /// the path before it runs on to there.
    void placeJump(double time) { liveFrom_ = time; }
    /// Whether the tone may have jumped, not yet confirmed: what the blocks since say may
    /// still be mixed again.
    bool jumpPending() const { return jumpRows_ > 0; }
    /// Where a pending jump goes.
    double pendingHz() const { return jumpBin_ * binHz_; }

private:
    /// One stretch of the tone's path: from `from` on, hz at `time` and a straight line.
    struct Line {
        double from = 0;
        double time = 0;
        double hz = 0;
        double hzPerSecond = 0;
        double at(double t, double rate) const { return hz + hzPerSecond * (t - time) / rate; }
    };

    /// The Kalman filter's correction by a row's peak `innovation` Hz from the expected tone,
    /// of variance r.
    void correct(double innovation, double r);
    /// `placed`: the row placed the tone; `best`: the strongest bin beyond the gate (-1: none).
    void watchForJump(std::span<const float> power, double noise, double time, bool placed,
                      int best);
    /// Whether other stations were heard lately near `bin`, as strong as `strong` or so.
    bool nearOthers(int bin, double strong) const;
    /// Sets the filter where the rows of a confirmed jump say the tone went.
    void settleAfterJump(double time);
    /// Takes a row into what is heard away from the tone, at `bin` in that row (-1 when the
    /// row did not place it).
    void remember(std::span<const float> power, int bin);
    /// The peak within `reach` bins of `bin`, to a fraction of a bin (in bins).
    double peak(std::span<const float> power, int bin, int reach) const;
    int binOf(double hz, std::size_t bins) const;
    /// Whole bins in `hz`, at least one.
    int bins(double hz) const;

    double rate_;
    double binHz_;
    bool byHand_;

    // The Kalman filter: frequency (Hz) and its rate (Hz a second) at time_, and covariance.
    double time_;
    double hz_;
    double hzPerSecond_;
    std::array<std::array<double, 2>, 2> covariance_{};
    /// The path before the latest jumps, newest first; `from` of the live line is the last jump.
    std::array<Line, 3> before_{};
    double liveFrom_ = -1e300;

    double keyedPower_ = 0;            ///< the tone's power in the rows that placed it, lately
    int placed_ = 0;                   ///< rows that placed it
    std::vector<double> heardAverage_; ///< each bin's power lately, where the tone was not
    std::vector<double> foreign_;      ///< the highest of that lately
    /// The latest rows, not yet taken into heardAverage_, with the tone's bin in each.
    struct Heard {
        int bin = -1;
        std::vector<float> power;
    };
    std::deque<Heard> heard_;

    // A jump under way: where to (a bin), since when and until when, in how many rows.
    int jumpBin_ = 0;
    int jumpRows_ = 0;
    double jumpSince_ = 0;
    double jumpLast_ = 0;
    std::vector<std::pair<double, double>> jumpPath_; ///< time and peak of each of its rows

    std::optional<double> jump_; ///< see takeJump
};

} // namespace quorvel::cw::detail
