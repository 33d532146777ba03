// Where a peak of a row of bin powers lies between two bins: one formula for the tone search
// and the tuner, which read the same rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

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

/// The highest of a bin's power and its neighbours' (a tone between two bins shows in both; the
/// row's ends have one neighbour).
template <typename Power> double HighestAbout(const std::vector<Power>& power, int bin) {
    const auto first = static_cast<std::size_t>(std::max(0, bin - 1));
    const auto end = std::min(power.size(), static_cast<std::size_t>(bin) + 2);
    return *std::max_element(power.begin() + static_cast<std::ptrdiff_t>(first),
                             power.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace quorvel::cw::detail
