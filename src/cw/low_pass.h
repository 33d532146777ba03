// Linear-phase low-pass filters for the decimator and the test tools' receiver passband.
// Internal to the Morse decoder library.
#pragma once

#include <vector>

namespace quorvel::cw::detail {

/// The odd number of taps a Kaiser low-pass needs for this transition band (a share of the
/// sample rate) and 60 dB of stop band.
unsigned LowPassLength(double transition);

/// The taps of a Kaiser low-pass of `length` taps, -6 dB at `cutoff` (a share of the sample
/// rate), 60 dB of stop band, scaled to a gain of exactly 1 at 0 Hz.
std::vector<double> UnitGainLowPass(unsigned length, double cutoff);

} // namespace quorvel::cw::detail
