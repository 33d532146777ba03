#include "tone_search.h"

#include "bin_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::cw::detail {

namespace {

constexpr double BinTargetHz = 8;
/// Rows the average spans, about 0.75 s, and the least it needs before peaks are looked for.
constexpr double AverageRows = 24;
constexpr std::size_t FirstPeakRows = 12;
/// An exponential average remembers a signal far above the noise (90 dB in clean audio) for
/// many seconds after it stops, and what is left of it, the skirts of its spectrum too, would
/// stand out as new signals once its keying has left the rows. No average of the last 0.75 s
/// exceeds the strongest of those rows, so neither does this one.
constexpr std::size_t BoundingRows = static_cast<std::size_t>(AverageRows);
/// Rows the noise level is averaged over, half a second.
constexpr double NoiseRows = 16;
/// A peak stands out when its average is this many times the noise's. On noise alone the
/// strongest of some 350 averaged bins exceeds 4 about once in a hundred hours.
constexpr double StandOutRatio = 4;
/// How far below the strongest signal of the rows kept (a row's strongest bin, so its key-down
/// power) a peak can still be a signal of its own: 60 dB. Clean audio has no noise floor to
/// hide what a signal that far above it spreads over the band (the clicks of hard keying, a
/// lossy codec's noise about it), and those would stand out as new signals, also for a moment
/// after it stops; a receiver's dynamic range and AGC rarely let a station that far below
/// another be heard.
constexpr double DynamicRange = 1e-6;
/// A tone is found once it has stood out this long: time for the audio since it began to hold
/// enough marks for a first speed estimate (and for a passing noise peak to fade).
constexpr double FoundSeconds = 1.2;
/// A followed tone claims this much either side of it (Hz): a signal that is followed is no
/// new signal to be found, nor are its key clicks.
constexpr double ClaimHz = 32;
/// Peaks looked for in a row at most: more signals than a decoder follows.
constexpr std::size_t MaxPeaks = 8;
/// A peak is the same tone as in the row before when it lies this close (Hz): a tone moving
/// 100 Hz a second moves some 3 Hz a row, its average's peak a little more.
constexpr double FollowHz = 32;
/// Each row's own peak is looked for this far (Hz) either side of the average's, which lags
/// behind a moving tone.
constexpr double PathHz = 64;
/// Drift the rows' peaks can show: less than MinDrift is their scatter over the second or two
/// they span, more than MaxDrift no pass gives.
constexpr double MinDriftHzPerSecond = 8;
constexpr double MaxDriftHzPerSecond = 120;

} // namespace

ToneSearch::ToneSearch(double rate, double lowHz, double highHz)
    : rate_(rate), fft_(1 << static_cast<int>(std::ceil(std::log2(rate / BinTargetHz)))),
      hop_(static_cast<int>(std::lround(rate / RowsPerSecond))), binHz_(rate / fft_.size()),
      lowBin_(static_cast<int>(std::floor(lowHz / binHz_))),
      highBin_(static_cast<int>(std::ceil(highHz / binHz_))),
      frame_(static_cast<std::size_t>(fft_.size())), ordered_(frame_.size()), rows_(KeptRows),
      average_(static_cast<std::size_t>(highBin_ + 3)), unclaimed_(average_.size()),
      strongest_(average_.size()) {}

void ToneSearch::reset() {
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    std::fill(average_.begin(), average_.end(), 0.0);
    std::fill(unclaimed_.begin(), unclaimed_.end(), 0.0);
    count_ = 0;
    sinceRow_ = 0;
    rowCount_ = 0;
    averagedRows_ = 0;
    candidates_.clear();
}

int ToneSearch::binOf(double hz) const {
    return std::clamp(static_cast<int>(std::lround(hz / binHz_)), 1, bins() - 2);
}

double ToneSearch::averageAt(double hz) const {
    return HighestAbout(average_, binOf(hz));
}

double ToneSearch::powerAt(const PowerRow& row, double hz) const {
    return HighestAbout(row.power, binOf(hz));
}

double ToneSearch::loudestAt(double hz) const {
    double loudest = 0;
    for (std::size_t i = 0; i < keptRows(); ++i) {
        loudest = std::max(loudest, powerAt(kept(i), hz));
    }
    return loudest;
}

bool ToneSearch::add(float x) {
    frame_[static_cast<std::size_t>(count_) % frame_.size()] = x;
    ++count_;
    if (++sinceRow_ < hop_) {
        return false;
    }
    sinceRow_ = 0;
    if (count_ < static_cast<std::int64_t>(frame_.size())) {
        return false; // the first rows wait for a full frame
    }
    row();
    return true;
}

void ToneSearch::row() {
    // The frame is a ring: oldest sample first, in two runs.
    const auto oldest =
        frame_.begin() + static_cast<long>(count_ % static_cast<std::int64_t>(frame_.size()));
    std::copy(frame_.begin(), oldest, std::copy(oldest, frame_.end(), ordered_.begin()));
    PowerRow& row = rows_[rowCount_ % KeptRows];
    ++rowCount_;
    row.end = count_;
    row.power.resize(average_.size());
    fft_.compute(ordered_, row.power);
    // For noise the power of a bin is exponential, whose median is ln 2 times its mean.
    scratch_.assign(row.power.begin() + lowBin_, row.power.begin() + highBin_ + 1);
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<long>(scratch_.size() / 2),
                     scratch_.end());
    const double rowNoise = scratch_[scratch_.size() / 2] / std::numbers::ln2;
    noise_ = noise_ == 0 ? rowNoise : noise_ + (rowNoise - noise_) / NoiseRows;
    loudest_[(rowCount_ - 1) % KeptRows] =
        *std::max_element(row.power.begin() + lowBin_, row.power.begin() + highBin_ + 1);
    ++averagedRows_;
    std::fill(strongest_.begin(), strongest_.end(), 0.0f);
    for (std::size_t i = keptRows() - std::min(keptRows(), BoundingRows); i < keptRows(); ++i) {
        const std::vector<float>& power = kept(i).power;
        std::transform(power.begin(), power.end(), strongest_.begin(), strongest_.begin(),
                       [](float a, float b) { return std::max(a, b); });
    }
    for (std::size_t k = 0; k < average_.size(); ++k) {
        const double strongest = strongest_[k];
        average_[k] = std::min(average_[k] + (row.power[k] - average_[k]) / AverageRows, strongest);
        unclaimed_[k] =
            std::min(unclaimed_[k] + (row.power[k] - unclaimed_[k]) / AverageRows, strongest);
    }
}

void ToneSearch::claim(double lowHz, double highHz) {
    const int first = std::max(0, binOf(lowHz - ClaimHz));
    const int last = std::min(bins() - 1, binOf(highHz + ClaimHz));
    for (int k = first; k <= last; ++k) {
        unclaimed_[static_cast<std::size_t>(k)] =
            std::min(unclaimed_[static_cast<std::size_t>(k)], noise_);
    }
}

template <typename Power>
double ToneSearch::peakNear(const std::vector<Power>& power, int bin, int reach) const {
    int peak = bin;
    for (int k = std::max(lowBin_, bin - reach); k <= std::min(highBin_, bin + reach); ++k) {
        if (power[static_cast<std::size_t>(k)] > power[static_cast<std::size_t>(peak)]) {
            peak = k;
        }
    }
    const auto at = [&](int k) { return LogPower(power[static_cast<std::size_t>(k)]); };
    return (peak + Interpolate(at(peak - 1), at(peak), at(peak + 1))) * binHz_;
}

void ToneSearch::lookForTones() {
    if (averagedRows_ < FirstPeakRows) {
        return;
    }
    // The peaks of the unclaimed average that stand out, strongest first.
    const std::vector<double>& average = unclaimed_;
    const double loudest = *std::max_element(loudest_.begin(), loudest_.begin() + keptRows());
    const double floor = std::max(StandOutRatio * noise_, DynamicRange * loudest);
    std::vector<int> peaks;
    for (int k = lowBin_; k <= highBin_; ++k) {
        const double here = average[static_cast<std::size_t>(k)];
        if (here > floor && here >= average[static_cast<std::size_t>(k - 1)] &&
            here > average[static_cast<std::size_t>(k + 1)]) {
            peaks.push_back(k);
        }
    }
    std::sort(peaks.begin(), peaks.end(), [&average](int a, int b) {
        return average[static_cast<std::size_t>(a)] > average[static_cast<std::size_t>(b)];
    });
    if (peaks.size() > MaxPeaks) {
        peaks.resize(MaxPeaks);
    }
    // Each peak continues the candidate nearest it, or starts one; a candidate that no peak
    // continues has stopped standing out.
    const PowerRow& row = latest();
    const double centre = centreOf(row);
    const int pathBins = static_cast<int>(std::lround(PathHz / binHz_));
    std::vector<Candidate> next;
    next.reserve(peaks.size());
    for (const int peak : peaks) {
        auto nearest = candidates_.end();
        double nearestDistance = FollowHz / binHz_;
        for (auto c = candidates_.begin(); c != candidates_.end(); ++c) {
            const double distance = std::abs(c->hz / binHz_ - peak);
            if (distance <= nearestDistance) {
                nearest = c;
                nearestDistance = distance;
            }
        }
        Candidate candidate;
        if (nearest != candidates_.end()) {
            candidate = *nearest;
            candidates_.erase(nearest);
        } else {
            candidate.since = row.end - frameLength();
        }
        candidate.hz = peakNear(average, peak, 0);
        ++candidate.rows;
        // The row's own peak near the average's: the path of a moving tone.
        const double rowHz = peakNear(row.power, peak, pathBins);
        candidate.path[candidate.points++ % candidate.path.size()] = {
            centre, rowHz, row.power[static_cast<std::size_t>(binOf(rowHz))]};
        next.push_back(candidate);
    }
    candidates_ = std::move(next);
}

FoundTone ToneSearch::fit(const Candidate& candidate) const {
    // A straight line through the rows' peaks, weighted by their power, in seconds from the
    // latest row's centre.
    const double now = centreOf(latest());
    double sw = 0;
    double st = 0;
    double sf = 0;
    double stt = 0;
    double stf = 0;
    const std::size_t points = std::min(candidate.points, candidate.path.size());
    for (std::size_t i = 0; i < points; ++i) {
        const PathPoint& point = candidate.path[i];
        if (std::abs(point.hz - candidate.hz) > PathHz) {
            continue;
        }
        const double t = (point.time - now) / rate_;
        sw += point.weight;
        st += point.weight * t;
        sf += point.weight * point.hz;
        stt += point.weight * t * t;
        stf += point.weight * t * point.hz;
    }
    FoundTone tone;
    tone.since = candidate.since;
    tone.hz = candidate.hz;
    tone.power = average_[static_cast<std::size_t>(binOf(candidate.hz))];
    const double spread = sw * stt - st * st;
    if (sw <= 0 || spread <= 1e-9 * sw * sw) {
        return tone;
    }
    const double slope = (sw * stf - st * sf) / spread;
    const double drift = std::clamp(slope, -MaxDriftHzPerSecond, MaxDriftHzPerSecond);
    const double hz = (sf - drift * st) / sw;
    // The line must end within the reach of the peaks it was fitted to: the peaks of key clicks
    // scatter over a strong signal's skirt, and a line through them may lead far off, to where
    // nothing is and the clicks are no longer told as that signal's.
    if (std::abs(slope) < MinDriftHzPerSecond || std::abs(hz - candidate.hz) > PathHz) {
        tone.hz = sf / sw; // no drift the rows can tell from their scatter: their mean
        return tone;
    }
    tone.hzPerSecond = drift;
    tone.hz = hz;
    return tone;
}

double ToneSearch::keyingAlike(double hzA, double hzB) const {
    const auto a = static_cast<std::size_t>(binOf(hzA));
    const auto b = static_cast<std::size_t>(binOf(hzB));
    const auto n = static_cast<double>(keptRows());
    double sa = 0;
    double sb = 0;
    double saa = 0;
    double sbb = 0;
    double sab = 0;
    for (std::size_t i = 0; i < keptRows(); ++i) {
        const double x = kept(i).power[a];
        const double y = kept(i).power[b];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    const double spread = (n * saa - sa * sa) * (n * sbb - sb * sb);
    return spread > 0 ? (n * sab - sa * sb) / std::sqrt(spread) : 0;
}

std::vector<FoundTone> ToneSearch::found() const {
    std::vector<FoundTone> tones;
    for (const Candidate& candidate : candidates_) {
        if (candidate.rows > FoundSeconds * RowsPerSecond) {
            tones.push_back(fit(candidate));
        }
    }
    return tones; // the candidates are kept strongest first
}

} // namespace quorvel::cw::detail
