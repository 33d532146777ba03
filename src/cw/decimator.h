// The Morse decoder's first stage: audio at any rate down to about 8 kHz, where the tone (below
// 3 kHz) is all there is to hear. Internal to the Morse decoder library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::cw::detail {

/// A Kaiser low-pass (liquid-dsp's design) and decimator by a whole factor: create it for the
/// input rate, execute it on blocks of any size, reset it to start a new stretch of audio.
/// Samples short of a whole decimation step wait for the next block.
class Decimator {
public:
    explicit Decimator(double inputRate);

    double inputRate() const { return inputRate_; }
    double outputRate() const { return inputRate_ / factor_; }
    /// Seconds from the first input sample to the moment output sample `index` stands for: the
    /// filter's delay taken out.
    double timeOf(std::int64_t index) const {
        return (static_cast<double>(index) * factor_ - delay_) / inputRate_;
    }
    /// Seconds the filter delays the input.
    double delaySeconds() const { return delay_ / inputRate_; }
    /// Input samples waiting for the next block.
    std::size_t waiting() const { return history_.size() - reachedBack(); }

    /// Appends what `input` gives to `output`. Samples beyond full scale (a float file's NaN or
    /// 1e30) are clipped, so that they cannot poison the averages further on.
    void execute(std::span<const float> input, std::vector<float>& output);
    void reset();

private:
    void emit(float y, std::vector<float>& output) const;
    /// How many samples before the newest one an output reaches back to.
    std::size_t reachedBack() const { return taps_.empty() ? 0 : taps_.size() - 1; }

    double inputRate_;
    int factor_;
    double delay_ = 0; ///< input samples
    /// The filter's taps, newest sample's last, led by zeros to a whole number of the dot
    /// product's lanes; none when the factor is 1.
    std::vector<float> taps_;
    /// From the first sample the next output reaches back to: those of the outputs before it
    /// that it still needs, then those waiting.
    std::vector<float> history_;
};

} // namespace quorvel::cw::detail
