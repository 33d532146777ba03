// The power in each frequency bin of a frame of real samples, through FFTW. Internal to the Morse
// decoder library.
#pragma once

#include <span>

namespace quorvel::cw::detail {

/// A Hann-windowed real FFT of a fixed size. FFTW's planner is not thread-safe, so plans are
/// made and destroyed under one lock shared by every instance; executing them needs none.
class FftPower {
public:
    explicit FftPower(int size);
    ~FftPower();
    FftPower(const FftPower&) = delete;
    FftPower& operator=(const FftPower&) = delete;

    int size() const { return size_; }
    /// Sum of the squared window, what white noise of unit variance gives in every bin.
    double windowEnergy() const { return windowEnergy_; }

    /// Windows `frame` (size() samples, oldest first) and writes |X_k|^2 for k < power.size().
    void compute(std::span<const float> frame, std::span<float> power);

private:
    int size_;
    double windowEnergy_ = 0;
    float* window_;
    float* input_;
    void* output_;
    void* plan_;
};

} // namespace quorvel::cw::detail
