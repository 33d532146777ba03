// Where the signals are: spectrum rows of the decimated audio, the noise level, and the tones
// that have stood out long enough to be followed. Internal to the Morse decoder library.
#pragma once

#include "fft_power.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::cw::detail {

/// One spectrum row: the power of each bin over a Hann window that ends at `end`.
struct PowerRow {
    std::int64_t end = 0;     ///< decimated index just after the window's last sample
    std::vector<float> power; ///< |X_k|^2 for bins 0 to ToneSearch::bins() - 1
};

/// A tone that has stood out of the noise for long enough to be followed.
struct FoundTone {
    double hz = 0;          ///< where it is at the latest row
    double hzPerSecond = 0; ///< how fast it moved over the rows that found it
    std::int64_t since = 0; ///< decimated index where it began to stand out
    double power = 0;       ///< averaged power of its bin, |X|^2
};

/// Spectrum rows of decimated audio, about 8 Hz a bin and 32 a second, up to a little above
/// 3000 Hz: the noise level (the median bin, which a few tones cannot move), each bin's power
/// averaged over about 0.75 s (never above its strongest row in that time), and the peaks that
/// stand out where no followed signal is, each followed from row to row. A peak stands out of
/// the noise, and lies within 60 dB of the loudest signal of the rows kept: clean audio has no
/// noise to hide what a strong signal spreads about it. Create it for the
/// decimated rate, add samples one at a time, reset it when the audio starts again.
class ToneSearch {
public:
    static constexpr double RowsPerSecond = 32;
    /// Rows kept for followers that start late: more than the decoder looks back.
    static constexpr std::size_t KeptRows = 96;

    ToneSearch(double rate, double lowHz, double highHz);

    double binHz() const { return binHz_; }
    int bins() const { return static_cast<int>(average_.size()); }
    /// Samples a row spans; its window is centred half of them before its end.
    int frameLength() const { return fft_.size(); }
    /// The sample at the middle of the frame a row was taken over: the moment the row shows.
    double centreOf(const PowerRow& row) const {
        return static_cast<double>(row.end) - frameLength() / 2.0;
    }

    /// Adds the next decimated sample; true when it completed a row (the first once a whole
    /// frame is in).
    bool add(float x);

    /// The latest row, and the last KeptRows rows oldest first (fewer at the start).
    const PowerRow& latest() const { return rows_[(rowCount_ - 1) % KeptRows]; }
    std::size_t keptRows() const { return std::min<std::size_t>(rowCount_, KeptRows); }
    const PowerRow& kept(std::size_t i) const {
        return rows_[(rowCount_ - keptRows() + i) % KeptRows];
    }

    /// The mean power of a bin that holds noise alone (0 before the first full row), and the
    /// variance of one decimated noise sample that gives it.
    double noise() const { return noise_; }
    double noiseVariance() const { return noise_ / fft_.windowEnergy(); }
    /// The average's power at `hz`: the highest of the bins either side.
    double averageAt(double hz) const;
    /// A row's power at `hz`: the highest of the bins either side.
    double powerAt(const PowerRow& row, double hz) const;
    /// The strongest power at `hz` in the rows kept (the highest of the bins either side): a
    /// keyed signal's key-down power, through its gaps and pauses.
    double loudestAt(double hz) const;
    /// The bin nearest `hz`, kept within the rows.
    int binOf(double hz) const;

    /// Where a followed signal's tone is or was lately, from `lowHz` to `highHz`: no new tone
    /// is looked for there.
    void claim(double lowHz, double highHz);
    /// Follows the peaks that stand out in the average of what no signal claimed; call it once
    /// a row, after the claims.
    void lookForTones();
    /// The tones that have stood out long enough, strongest first.
    std::vector<FoundTone> found() const;

    /// How alike the keying at two tones is over the rows kept: the correlation of their
    /// powers, row by row (near 1 for a signal and its key clicks, near 0 for two signals).
    double keyingAlike(double hzA, double hzB) const;

    /// Forgets the audio so far (not the noise level, which the next audio most likely shares).
    void reset();

private:
    struct PathPoint {
        double time = 0; ///< decimated index of a row's centre
        double hz = 0;
        double weight = 0;
    };
    struct Candidate {
        double hz = 0;
        int rows = 0;
        std::int64_t since = 0;
        std::array<PathPoint, 64> path{};
        std::size_t points = 0;
    };

    void row();
    /// The peak of `power` within `reach` bins of `bin`, to a fraction of a bin, in Hz.
    template <typename Power>
    double peakNear(const std::vector<Power>& power, int bin, int reach) const;
    /// Where a candidate is and how fast it moves.
    FoundTone fit(const Candidate& candidate) const;

    double rate_;
    FftPower fft_;
    int hop_;
    double binHz_;
    int lowBin_;
    int highBin_;
    std::vector<float> frame_; ///< ring of the last frameLength() samples
    std::vector<float> ordered_;
    std::vector<float> scratch_;
    std::int64_t count_ = 0;
    int sinceRow_ = 0;
    std::vector<PowerRow> rows_;
    std::size_t rowCount_ = 0;
    std::size_t averagedRows_ = 0;
    std::vector<double> average_;
    std::vector<double> unclaimed_;         ///< the same, where no signal was claimed
    std::vector<float> strongest_;          ///< each bin's strongest power in the average's rows
    std::array<float, KeptRows> loudest_{}; ///< each kept row's strongest bin in the band
    double noise_ = 0;
    std::vector<Candidate> candidates_;
};

} // namespace quorvel::cw::detail
