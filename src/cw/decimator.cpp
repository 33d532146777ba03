#include "decimator.h"

#include "low_pass.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel::cw::detail {

namespace {

constexpr double OutputRateTarget = 8000;
/// Everything that would fold back below this is stopped: the search reaches 3000 Hz.
constexpr double PassbandEdgeHz = 3100;
/// Audio is within full scale; a little headroom for filters upstream.
constexpr float MaxSample = 16;
/// The dot product keeps this many partial sums, which the compiler turns into vector lanes.
/// (Debian's liquid-dsp is built without SIMD: its dot product took a fifth of decoding.)
constexpr std::size_t Lanes = 8;

float Dot(const float* taps, const float* samples, std::size_t length) {
    std::array<float, Lanes> sums{};
    for (std::size_t i = 0; i < length; i += Lanes) {
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            sums[lane] += taps[i + lane] * samples[i + lane];
        }
    }
    float total = 0;
    for (const float sum : sums) {
        total += sum;
    }
    return total;
}

} // namespace

Decimator::Decimator(double inputRate)
    : inputRate_(inputRate),
      factor_(std::max(1, static_cast<int>(std::floor(inputRate / OutputRateTarget)))) {
    if (factor_ > 1) {
        const double transition = (outputRate() - 2 * PassbandEdgeHz) / inputRate;
        const unsigned length = LowPassLength(transition);
        const std::vector<double> unit = UnitGainLowPass(length, 0.5 / factor_);
        taps_.assign((length + Lanes - 1) / Lanes * Lanes, 0.0f);
        std::transform(unit.begin(), unit.end(), taps_.rbegin(),
                       [](double tap) { return static_cast<float>(tap); });
        delay_ = (length - 1) / 2.0;
    }
    reset();
}

void Decimator::reset() {
    // Zeros before the first sample, which the first output stands for.
    history_.assign(reachedBack(), 0.0f);
}

void Decimator::emit(float y, std::vector<float>& output) const {
    output.push_back(std::isfinite(y) ? std::clamp(y, -MaxSample, MaxSample) : 0.0f);
}

void Decimator::execute(std::span<const float> input, std::vector<float>& output) {
    if (taps_.empty()) {
        for (const float x : input) {
            emit(x, output);
        }
        return;
    }
    history_.insert(history_.end(), input.begin(), input.end());
    // Output n is the filter's at input sample n * factor, the first of its step; it is given
    // once the whole step has come.
    const auto step = static_cast<std::size_t>(factor_);
    std::size_t first = 0; // of the samples the next output reaches back to
    for (; first + reachedBack() + step <= history_.size(); first += step) {
        emit(Dot(taps_.data(), history_.data() + first, taps_.size()), output);
    }
    history_.erase(history_.begin(), history_.begin() + static_cast<long>(first));
}

} // namespace quorvel::cw::detail
