#include "tuner.h"

#include "bin_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quorvel::cw::detail {

namespace {

/// How the tone's rate of change may wander: its variance gained a second, (Hz/s)^2. A pass's
/// Doppler curve changes its rate by up to some 20 Hz/s each second near closest approach.
constexpr double RateWander = 100;
/// How far the first frequency and rate (Hz, Hz/s) may be off.
constexpr double FirstSpreadHz = 12;
constexpr double FirstRateSpread = 20;
/// A row's peak near the expected tone is taken when it stands this many times above the
/// noise (a noise bin does about once in 3000), this far either side (Hz; a bit more by hand:
/// the user's click is rough).
constexpr double MeasureRatio = 8;
/// Nor is a peak in the gate this much weaker than one beyond it: that is what leaks from the
/// stronger one (a keyed tone's spectrum spreads some 15 dB down over tens of hertz). Where
/// nothing but the tone was heard beyond, the stronger one is the tone itself, just retuned
/// away: when it is strong, the clicks of its marks' edges at the old place come within 13 dB
/// of it, and the old place would seem to hold the tone still.
constexpr double LeakRatio = 20;
constexpr double MovedLeakRatio = 10;
constexpr double GateHz = 16;
constexpr double HandGateHz = 32;
/// A peak further than this many standard deviations from the expected frequency moves the
/// estimate only as much as one that far would.
constexpr double InnovationGate = 3;
/// How well a row's peak places the tone: the spread (bins) at a power ratio of 1, falling as
/// the square root of the ratio, and a floor; rows overlap four times, so each says about a
/// quarter of what it seems to.
constexpr double PeakSpreadBins = 0.35;
constexpr double PeakFloorBins = 0.15;
constexpr double RowOverlap = 4;

/// A jump: the tone stands out at a place at most this far away (Hz) in
/// JumpRows rows, with no key-down where it was for ConfirmSeconds, at least JumpLevelShare of the
/// power it has been keyed with lately, and ForeignMargin times what was heard there lately
/// besides the tone itself.
constexpr double JumpHz = 130;
constexpr int JumpRows = 3;
constexpr double ConfirmSeconds = 0.5;
/// Other stations heard this close (Hz) to where the tone may have jumped call for the wait.
constexpr double OthersHz = 64;
/// Evidence of a jump that no row repeats within this long (seconds) was noise.
constexpr double JumpPatience = 0.6;
/// The rows that saw a jump show its slope when they span this long (seconds, as uniformly
/// spread rows would); no tone moves faster than MaxRate (Hz a second).
constexpr double SlopeSeconds = 0.3;
constexpr double MaxRate = 150;
constexpr double JumpLevelShare = 0.25;
constexpr double ForeignMargin = 4;
/// The tone's key-down power is followed over this many of the rows that place it, and it
/// must have been placed as often before it can jump.
constexpr int KeyedRows = 5;
/// What is heard elsewhere is averaged over this many rows that place the tone (a couple of
/// seconds' worth); within this many bins of the tone it is the tone's own.
constexpr double ForeignRows = 32;
/// That average knows what is around the tone once it has run over twice as many.
constexpr double SettledRows = 2 * ForeignRows;
/// The highest of that average fades by e in some twenty seconds.
constexpr double ForeignDecay = 0.9985;
/// Rows wait this long before they count as heard: longer than a jump takes to be seen.
constexpr std::size_t ForeignDelayRows = JumpRows + 2;
constexpr double OwnHz = 16;

} // namespace

Tuner::Tuner(double rate, double binHz, const Start& start)
    : rate_(rate), binHz_(binHz), byHand_(start.byHand), time_(start.time), hz_(start.hz),
      hzPerSecond_(start.hzPerSecond) {
    covariance_[0][0] = std::pow(FirstSpreadHz, 2);
    covariance_[1][1] = std::pow(FirstRateSpread, 2);
}

int Tuner::bins(double hz) const {
    return std::max(1, static_cast<int>(std::lround(hz / binHz_)));
}

int Tuner::binOf(double hz, std::size_t bins) const {
    return std::clamp(static_cast<int>(std::lround(hz / binHz_)), 1, static_cast<int>(bins) - 2);
}

double Tuner::peak(std::span<const float> power, int bin, int reach) const {
    const int last = static_cast<int>(power.size()) - 2;
    int best = std::clamp(bin, 1, last);
    for (int k = std::max(1, bin - reach); k <= std::min(last, bin + reach); ++k) {
        if (power[static_cast<std::size_t>(k)] > power[static_cast<std::size_t>(best)]) {
            best = k;
        }
    }
    const auto at = [&](int k) { return LogPower(power[static_cast<std::size_t>(k)]); };
    return best + Interpolate(at(best - 1), at(best), at(best + 1));
}

void Tuner::observe(std::span<const float> power, double noise, double time) {
    if (noise <= 0) {
        return;
    }
    foreign_.resize(power.size());
    heardAverage_.resize(power.size());
    // Predict to the row: x = F x, P = F P F' + Q for a rate that wanders.
    const double dt = (time - time_) / rate_;
    auto& p = covariance_;
    const double q = RateWander;
    const double p00 = p[0][0] + 2 * dt * p[0][1] + dt * dt * p[1][1] + q * dt * dt * dt / 3;
    const double p01 = p[0][1] + dt * p[1][1] + q * dt * dt / 2;
    const double p11 = p[1][1] + q * dt;
    p = {{{p00, p01}, {p01, p11}}};
    hz_ += hzPerSecond_ * dt;
    time_ = time;

    const int bin = binOf(hz_, power.size());
    const int gateBins = bins(byHand_ ? HandGateHz : GateHz);
    const double near = peak(power, bin, gateBins);
    const double nearPower = power[static_cast<std::size_t>(std::lround(near))];
    // The strongest place beyond the gate: where the tone may have jumped to, and the measure
    // of what leaks from there into the gate.
    const auto value = [&](int k) {
        return static_cast<double>(power[static_cast<std::size_t>(k)]);
    };
    const int last = static_cast<int>(power.size()) - 2;
    int far = -1;
    const int jumpBins = bins(JumpHz);
    for (int k = std::max(1, bin - jumpBins); k <= std::min(last, bin + jumpBins); ++k) {
        if (std::abs(k - bin) > gateBins && (far < 0 || value(k) > value(far))) {
            far = k;
        }
    }
    const double farPower = far < 0 ? 0 : value(far);
    const double spread = PeakSpreadBins * binHz_;
    const double r =
        RowOverlap * spread * spread / (nearPower / noise) + std::pow(PeakFloorBins * binHz_, 2);
    const double innovation = near * binHz_ - hz_;
    const double gate = InnovationGate * InnovationGate * (p[0][0] + r);
    // While a jump is pending, a peak next to where it goes is the tone there, not here; so is
    // one well off towards it, the skirt of the tone there. Taken for the tone, it would
    // end the jump's evidence, and the marks until the jump shows again would be mixed at
    // the old place.
    const int nearBin = static_cast<int>(std::lround(near));
    const bool besideJump =
        jumpRows_ > 0 &&
        (std::abs(nearBin - jumpBin_) <= 2 ||
         ((nearBin - bin) * (jumpBin_ - bin) > 0 && 2 * std::abs(nearBin - bin) >= gateBins));
    // A peak at the edge of the gate next to a stronger one beyond it is that one's skirt.
    const bool skirt = far >= 0 && farPower > nearPower && std::abs(nearBin - bin) >= gateBins &&
                       (nearBin - bin) * (far - bin) > 0;
    const bool farForeign = far >= 0 && ForeignMargin * HighestAbout(foreign_, far) >= farPower;
    const double leak = farForeign ? LeakRatio : MovedLeakRatio;
    const bool placed =
        !besideJump && !skirt && nearPower >= std::max(MeasureRatio * noise, farPower / leak);
    if (placed) {
        // A peak beyond the gate still counts, as one that far off would: the tone moved faster
        // than the filter foresaw (or a few hertz at once), and the filter catches up.
        correct(innovation, r * std::max(1.0, innovation * innovation / gate));
        ++placed_;
        keyedPower_ += (nearPower - keyedPower_) / std::min<double>(placed_, KeyedRows);
    }
    if (!byHand_) {
        watchForJump(power, noise, time, placed, far);
    }
}

void Tuner::correct(double innovation, double r) {
    auto& p = covariance_;
    const double total = p[0][0] + r;
    const double gainHz = p[0][0] / total;
    const double gainRate = p[0][1] / total;
    hz_ += gainHz * innovation;
    hzPerSecond_ += gainRate * innovation;
    const double p00 = (1 - gainHz) * p[0][0];
    const double p01 = (1 - gainHz) * p[0][1];
    const double p11 = p[1][1] - gainRate * p[0][1];
    p = {{{p00, p01}, {p01, p11}}};
}

void Tuner::watchForJump(std::span<const float> power, double noise, double time, bool placed,
                         int best) {
    const int bin = binOf(hz_, power.size());
    const auto value = [&](int k) {
        return static_cast<double>(power[static_cast<std::size_t>(k)]);
    };
    // A jump: the tone's place falls silent while a place nearby stands out as strongly as the
    // tone has lately, where nothing but the tone itself was heard in the last seconds (a
    // signal there is another signal, not this one moved). What was heard counts give or take a
    // bin: the two ends of a QSO seldom key on quite the same tone.
    const double strong = std::max(MeasureRatio * noise, JumpLevelShare * keyedPower_);
    const bool jumped = placed_ >= KeyedRows && best >= 0 && !placed && value(best) > strong &&
                        value(best) > ForeignMargin * HighestAbout(foreign_, best);
    if (jumped) {
        // The same new place, give or take a bin (a tone may move a little meanwhile).
        if (jumpRows_ > 0 && std::abs(best - jumpBin_) <= 1) {
            ++jumpRows_;
            jumpLast_ = time;
        } else {
            jumpRows_ = 1;
            jumpSince_ = time;
            jumpLast_ = time;
            jumpPath_.clear();
        }
        jumpBin_ = best;
        jumpPath_.push_back({time, peak(power, best, 1) * binHz_});
    } else if (placed || (time - jumpLast_) / rate_ > JumpPatience) {
        jumpRows_ = 0; // the tone is still where it was
    }
    remember(power, placed ? bin : -1);
    // Near where other stations were heard, a jump is confirmed only once the old place has
    // stayed silent for longer than the gaps between a signal's words: a station that starts
    // up there while the tone pauses is no jump. So too while the tone has been followed too
    // briefly to have heard what is around it: a station that starts up beside it then is
    // new to it.
    if (jumpRows_ < JumpRows || ((nearOthers(jumpBin_, strong) || placed_ < SettledRows) &&
                                 (time - jumpSince_) / rate_ < ConfirmSeconds)) {
        return;
    }
    // The tone left when the first row that saw it elsewhere began to: a quarter of a window
    // before that row's centre is about where half its window holds the new place.
    const double jumpedAt = jumpSince_ - 0.25 * (rate_ / binHz_);
    std::rotate(before_.rbegin(), before_.rbegin() + 1, before_.rend());
    before_[0] = {liveFrom_, time_, hz_, hzPerSecond_};
    liveFrom_ = jumpedAt;
    settleAfterJump(time);
    jump_ = jump_ ? std::min(*jump_, jumpedAt) : jumpedAt;
    heard_.clear(); // the rows since the jump began were the tone's own
    jumpRows_ = 0;
}

bool Tuner::nearOthers(int bin, double strong) const {
    const int reach = bins(OthersHz);
    for (int k = std::max(0, bin - reach);
         k <= std::min(static_cast<int>(foreign_.size()) - 1, bin + reach); ++k) {
        if (ForeignMargin * foreign_[static_cast<std::size_t>(k)] > strong) {
            return true;
        }
    }
    return false;
}

void Tuner::settleAfterJump(double time) {
    // Where the tone went, from the rows that saw it there: a straight line through their
    // peaks. Its slope is taken when they span long enough to show one (a radio that is
    // retuned now and then holds the tone between the steps; a tone may also go on drifting).
    double st = 0;
    double sf = 0;
    double stt = 0;
    double stf = 0;
    const auto n = static_cast<double>(jumpPath_.size());
    for (const auto& [t, hz] : jumpPath_) {
        const double x = (t - time) / rate_;
        st += x;
        sf += hz;
        stt += x * x;
        stf += x * hz;
    }
    const double spread = n * stt - st * st;
    const bool sloped = spread > n * n * SlopeSeconds * SlopeSeconds / 12;
    hzPerSecond_ = sloped ? std::clamp((n * stf - st * sf) / spread, -MaxRate, MaxRate) : 0;
    hz_ = (sf - hzPerSecond_ * st) / n;
    covariance_ = {};
    covariance_[0][0] = std::pow(FirstSpreadHz, 2);
    covariance_[1][1] = std::pow(FirstRateSpread, 2);
}

void Tuner::remember(std::span<const float> power, int bin) {
    // What is heard away from the tone while the tone itself is heard where expected, averaged
    // over a couple of seconds of such rows: power elsewhere at the same time is another
    // signal, while power elsewhere in a row without the tone may be the tone, moved. (A jump
    // in the middle of a mark shows in both places for a few rows, which the average hardly
    // heeds.) A row is taken in only once it is too old to be part of a jump under way. The
    // highest average is remembered for longer: a station beside the tone that pauses while
    // the other end of its QSO sends has not gone.
    // Only the bins the tone may jump to, and those beside them, are ever asked about.
    const int own = bins(OwnHz);
    const int reach = bins(JumpHz + OthersHz) + 1;
    const auto window = [&](int centre) {
        return std::pair{static_cast<std::size_t>(std::max(0, centre - reach)),
                         static_cast<std::size_t>(
                             std::min(static_cast<int>(foreign_.size()), centre + reach + 1))};
    };
    Heard row = heard_.size() < ForeignDelayRows ? Heard{} : std::move(heard_.front());
    if (heard_.size() >= ForeignDelayRows) {
        heard_.pop_front();
        if (row.bin >= 0) {
            const auto [first, end] = window(row.bin);
            for (std::size_t k = first; k < end; ++k) {
                const double heard =
                    std::abs(static_cast<int>(k) - row.bin) > own ? row.power[k] : 0.0;
                heardAverage_[k] += (heard - heardAverage_[k]) / ForeignRows;
            }
        }
    }
    const auto [first, end] = window(binOf(hz_, foreign_.size()));
    for (std::size_t k = first; k < end; ++k) {
        foreign_[k] = std::max(foreign_[k] * ForeignDecay, heardAverage_[k]);
    }
    row.bin = bin;
    row.power.assign(power.begin(), power.end());
    heard_.push_back(std::move(row));
}

double Tuner::toneAt(double time) const {
    if (time >= liveFrom_) {
        return hz_ + hzPerSecond_ * (time - time_) / rate_;
    }
    for (const Line& line : before_) {
        if (time >= line.from) {
            return line.at(time, rate_);
        }
    }
    return before_.back().at(time, rate_);
}

std::optional<double> Tuner::takeJump() {
    return std::exchange(jump_, std::nullopt);
}

} // namespace quorvel::cw::detail
