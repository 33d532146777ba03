#include "decimator.h"

#include "low_pass.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>

namespace quorvel::cw::detail {

namespace {

constexpr double OutputRateTarget = 8000;
/// Everything that would fold back below this is stopped: the search reaches 3000 Hz.
constexpr double PassbandEdgeHz = 3100;
/// Audio is within full scale; a little headroom for filters upstream.
constexpr float MaxSample = 16;
/// Input samples decimated at a time, to keep the scratch small.
constexpr std::size_t Chunk = 4096;

firdecim_rrrf Filter(void* filter) {
    return static_cast<firdecim_rrrf>(filter);
}

} // namespace

Decimator::Decimator(double inputRate)
    : inputRate_(inputRate),
      factor_(std::max(1, static_cast<int>(std::floor(inputRate / OutputRateTarget)))) {
    if (factor_ == 1) {
        return;
    }
    const double transition = (outputRate() - 2 * PassbandEdgeHz) / inputRate;
    const unsigned length = LowPassLength(transition);
    const std::vector<double> unit = UnitGainLowPass(length, 0.5 / factor_);
    std::vector<float> taps(unit.begin(), unit.end());
    filter_ = firdecim_rrrf_create(static_cast<unsigned>(factor_), taps.data(), length);
    delay_ = (length - 1) / 2.0;
}

Decimator::~Decimator() {
    if (filter_ != nullptr) {
        firdecim_rrrf_destroy(Filter(filter_));
    }
}

void Decimator::reset() {
    if (filter_ != nullptr) {
        firdecim_rrrf_reset(Filter(filter_));
    }
    waiting_.clear();
}

void Decimator::emit(float y, std::vector<float>& output) const {
    output.push_back(std::isfinite(y) ? std::clamp(y, -MaxSample, MaxSample) : 0.0f);
}

void Decimator::execute(std::span<const float> input, std::vector<float>& output) {
    if (filter_ == nullptr) {
        for (const float x : input) {
            emit(x, output);
        }
        return;
    }
    const auto d = static_cast<std::size_t>(factor_);
    // Finish a step started by the previous block.
    if (!waiting_.empty()) {
        const std::size_t take = std::min(d - waiting_.size(), input.size());
        waiting_.insert(waiting_.end(), input.begin(), input.begin() + static_cast<long>(take));
        input = input.subspan(take);
        if (waiting_.size() < d) {
            return;
        }
        float y = 0;
        firdecim_rrrf_execute(Filter(filter_), waiting_.data(), &y);
        emit(y, output);
        waiting_.clear();
    }
    while (input.size() >= d) {
        const std::size_t steps = std::min(input.size() / d, Chunk);
        scratch_.resize(steps);
        // liquid-dsp takes a non-const pointer but only reads the input.
        firdecim_rrrf_execute_block(Filter(filter_), const_cast<float*>(input.data()),
                                    static_cast<unsigned>(steps), scratch_.data());
        for (const float y : scratch_) {
            emit(y, output);
        }
        input = input.subspan(steps * d);
    }
    waiting_.assign(input.begin(), input.end());
}

} // namespace quorvel::cw::detail
