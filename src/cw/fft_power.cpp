/*
 * Measures the power in each frequency bin of a fixed-size frame with FFTW's single-precision
 * real-to-complex transform. The constructor builds a Hann window and its energy, allocates the
 * buffers with FFTW's allocator and makes one plan on them. compute windows the frame into the
 * input buffer, runs that plan and writes squared magnitudes. The destructor destroys the plan
 * under the shared lock before freeing the buffers it uses.
 */
#include "fft_power.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace quorvel::cw::detail {

namespace {

std::mutex& PlannerLock() {
    // One function-local static, created on first use, is the single lock for every instance.
    static std::mutex lock;
    return lock;
}

} // namespace

FftPower::FftPower(int size)
    : size_(size), window_(fftwf_alloc_real(static_cast<std::size_t>(size))),
      input_(fftwf_alloc_real(static_cast<std::size_t>(size))),
      output_(fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1))) {
    for (int n = 0; n < size; ++n) {
        // For N = 4 the window is 0, 0.5, 1, 0.5 and the energy sums to 1.5.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / size);
        window_[n] = static_cast<float>(w);
        windowEnergy_ += w * w;
    }
    // FFTW_ESTIMATE plans without timing trial runs, so a plan costs microseconds and never
    // depends on what other programs leave in a wisdom file.
    const std::lock_guard guard(PlannerLock());
    plan_ =
        fftwf_plan_dft_r2c_1d(size, input_, static_cast<fftwf_complex*>(output_), FFTW_ESTIMATE);
}

FftPower::~FftPower() {
    {
        const std::lock_guard guard(PlannerLock());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    fftwf_free(output_);
    fftwf_free(input_);
    fftwf_free(window_);
}

void FftPower::compute(std::span<const float> frame, std::span<float> power) {
    // The frame must hold at least size_ samples; its length is not checked here.
    for (int n = 0; n < size_; ++n) {
        input_[n] = frame[static_cast<std::size_t>(n)] * window_[n];
    }
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    const auto* bins = static_cast<const fftwf_complex*>(output_);
    // power.size() must not exceed size_/2+1, the bins the plan writes.
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
    }
}

} // namespace quorvel::cw::detail
