// From measured marks and gaps to characters: the speed estimate and the readings of a group
// of marks with their likelihoods. Internal to the Morse decoder library.
#pragma once

#include "morse_decoder.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace quorvel::cw::detail {

/// One key-down stretch as measured, in seconds.
struct Mark {
    double start;
    double end;
    double duration() const { return end - start; }
};

/// The readings of a group of marks (the gaps between them all shorter than a character gap),
/// best first, each with its log-likelihood relative to the best. Mark durations and gaps are
/// compared with a dot of `dot` seconds: a mark of one dot or three, a gap of one dot inside a
/// character or three between characters, each with a spread that covers hand keying and
/// noise. The most doubtful decisions are tried both ways.
std::vector<Reading> ReadGroup(std::span<const Mark> marks, double dot);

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

} // namespace quorvel::cw::detail
