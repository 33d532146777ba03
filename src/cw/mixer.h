// Mixes a followed signal's tone down to 0 Hz: decimated samples in, short filtered blocks out,
// and the same blocks again from a given one on once the tone they were mixed at proves wrong.
// Internal to the Morse decoder library.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::cw::detail {

/// A tuned block: the filtered sum of the mixed samples, and the oscillator's phase at the end
/// of the block it stands for.
struct TunedBlock {
    std::complex<double> sum{0, 0};
    double reference = 0; ///< radians
};

/// An oscillator at the tone the caller gives a block at a time, summing the mixed samples
/// over blocks of about 2 ms, then a low-pass filter over the blocks (unit gain at 0 Hz) that
/// passes a keyed tone a few tens of hertz off and stops signals 100 Hz away and more: a
/// strong station beside the tone cannot make marks of its own in what the detector reads.
/// Block n of the output stands for the same samples as block n of the sums; it comes out once
/// the filter has seen the blocks after it.
class Mixer {
public:
    /// Sums go back this many blocks, so that a stretch this long can be mixed again.
    static constexpr std::size_t KeptBlocks = 1024;

    /// For `rate` samples a second, starting at sample `first`.
    Mixer(double rate, std::int64_t first);

    int blockLength() const { return blockLength_; }
    /// The share of white noise's power the filter passes: E|n|^2 of a filtered block over
    /// that of a sum.
    double noiseGain() const { return noiseGain_; }
    double blockRate() const { return rate_ / blockLength_; }
    /// The sample a block starts at.
    std::int64_t firstSample(std::int64_t block) const { return first_ + block * blockLength_; }
    /// True when the next sample starts a block: give the tone for it then.
    bool startsBlock() const { return inBlock_ == 0; }

    /// Mixes the next sample at the oscillator's tone, set to `hz` at each block's start;
    /// true when a filtered block came out.
    bool mix(float x, double hz);
    const TunedBlock& block() const { return block_; }
    /// Filtered blocks out so far; block() is the last of them.
    std::int64_t blocks() const { return out_; }

    /// Goes back to mix again from the block holding sample `sample` (within KeptBlocks, less
    /// the filter's reach): returns the sample to mix from. The filtered blocks from blocks()
    /// on, as it is after the call, come out again.
    std::int64_t rewind(std::int64_t sample);
    /// The block holding sample `sample`.
    std::int64_t blockOf(std::int64_t sample) const;
    /// Blocks summed so far.
    std::int64_t summed() const { return summed_; }

private:
    double rate_;
    int blockLength_;
    std::int64_t first_;
    std::vector<double> taps_;
    int reach_; ///< taps either side of the middle one
    double noiseGain_ = 0;

    std::array<TunedBlock, KeptBlocks> sums_{};
    std::array<std::complex<double>, KeptBlocks> starts_{}; ///< the oscillator at each start
    std::int64_t summed_ = 0;
    std::int64_t out_ = 0;
    std::complex<double> phasor_{1, 0};
    std::complex<double> step_{1, 0};
    std::complex<double> sum_{0, 0};
    int inBlock_ = 0;
    TunedBlock block_;
};

} // namespace quorvel::cw::detail
