#include "mixer.h"

#include "low_pass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::cw::detail {

namespace {

/// Blocks of about 2 ms: a dot spans a dozen or more.
constexpr double BlockRateTarget = 500;
/// The filter over the blocks: -6 dB at this many hertz, and this wide a transition: a dot at
/// 30 WPM (40 ms) keeps its main lobe, a tuning some 20 Hz off loses little, and a station
/// 100 Hz away is stopped.
constexpr double CutoffHz = 60;
constexpr double TransitionHz = 70;

} // namespace

Mixer::Mixer(double rate, std::int64_t first)
    : rate_(rate), blockLength_(static_cast<int>(std::lround(rate / BlockRateTarget))),
      first_(first) {
    const double blockRate = rate / blockLength_;
    const unsigned length = LowPassLength(TransitionHz / blockRate);
    taps_ = UnitGainLowPass(length, CutoffHz / blockRate);
    reach_ = static_cast<int>(length / 2);
    for (const double tap : taps_) {
        noiseGain_ += tap * tap;
    }
}

std::int64_t Mixer::blockOf(std::int64_t sample) const {
    return static_cast<std::int64_t>(
        std::floor(static_cast<double>(sample - first_) / blockLength_));
}

std::int64_t Mixer::rewind(std::int64_t sample) {
    // The filter's output before the first block mixed again needs the sums before it.
    const std::int64_t oldest = summed_ - static_cast<std::int64_t>(KeptBlocks) + 2 * reach_;
    const std::int64_t block =
        std::clamp(blockOf(sample), std::max<std::int64_t>(oldest, 0), summed_);
    phasor_ = starts_[static_cast<std::size_t>(block) % KeptBlocks];
    summed_ = block;
    out_ = std::max<std::int64_t>(0, block - reach_);
    inBlock_ = 0;
    sum_ = {0, 0};
    return firstSample(block);
}

bool Mixer::mix(float x, double hz) {
    if (inBlock_ == 0) {
        starts_[static_cast<std::size_t>(summed_) % KeptBlocks] = phasor_;
        step_ = std::polar(1.0, -2 * std::numbers::pi * hz / rate_);
    }
    // Written out: the library's complex product checks for infinities at every call.
    const double re = phasor_.real();
    const double im = phasor_.imag();
    sum_ += std::complex<double>(x * re, x * im);
    phasor_ = {re * step_.real() - im * step_.imag(), re * step_.imag() + im * step_.real()};
    if (++inBlock_ < blockLength_) {
        return false;
    }
    inBlock_ = 0;
    phasor_ /= std::abs(phasor_); // keep the oscillator on the unit circle
    sums_[static_cast<std::size_t>(summed_) % KeptBlocks] = {sum_, -std::arg(phasor_)};
    sum_ = {0, 0};
    ++summed_;
    // Output block n is the filter centred on sum n: it needs the sums up to n + reach.
    const std::int64_t n = summed_ - 1 - reach_;
    if (n < 0) {
        return false;
    }
    std::complex<double> filtered{0, 0};
    for (int i = 0; i < static_cast<int>(taps_.size()); ++i) {
        const std::int64_t at = n + reach_ - i;
        if (at >= 0) {
            filtered += taps_[static_cast<std::size_t>(i)] *
                        sums_[static_cast<std::size_t>(at) % KeptBlocks].sum;
        }
    }
    block_ = {filtered, sums_[static_cast<std::size_t>(n) % KeptBlocks].reference};
    out_ = n + 1;
    return true;
}

} // namespace quorvel::cw::detail
