// Where a peak of a row of bin powers lies between two bins: one formula for the tone search
// and the tuner, which read the same rows.
#pragma once

#include <algorithm>
#include <cmath>

namespace quorvel::cw::detail {

/// The log of a bin's power, finite for an empty bin.
inline double LogPower(double power) {
    return std::log(power + 1e-30);
}

/// How far (in bins, within half a bin) the vertex of the parabola through (-1, a), (0, b),
/// (1, c) lies from the middle bin: with log powers, a peak's place between bins.
inline double Interpolate(double a, double b, double c) {
    const double denominator = a - 2 * b + c;
    return denominator == 0 ? 0 : std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
}

} // namespace quorvel::cw::detail
