#include "low_pass.h"

#include <liquid/liquid.h>

namespace quorvel::cw::detail {

namespace {

constexpr float StopbandDb = 60;

} // namespace

unsigned LowPassLength(double transition) {
    return estimate_req_filter_len(static_cast<float>(transition), StopbandDb) | 1u;
}

std::vector<double> UnitGainLowPass(unsigned length, double cutoff) {
    std::vector<float> prototype(length);
    liquid_firdes_kaiser(length, static_cast<float>(cutoff), StopbandDb, 0, prototype.data());
    // The prototype has a DC gain of about 2 * cutoff; scale it to 1.
    double gain = 0;
    for (const float tap : prototype) {
        gain += tap;
    }
    std::vector<double> taps(length);
    for (unsigned i = 0; i < length; ++i) {
        taps[i] = prototype[i] / gain;
    }
    return taps;
}

} // namespace quorvel::cw::detail
