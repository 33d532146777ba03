#include "signal_channel.h"

#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorvel::cw::detail {

namespace {

/// Blocks of about 2 ms: a tone within 250 Hz of the tuning passes, and a dot spans a dozen.
constexpr double BlockRateTarget = 500;
/// A signal is let go when the average at its tone stays below this many times the noise for
/// this long: longer than a deep fade or a pause between a beacon's lines.
constexpr double HoldRatio = 2;
constexpr double LoseSeconds = 4;

int BlockLength(double rate) {
    return static_cast<int>(std::lround(rate / BlockRateTarget));
}

} // namespace

SignalChannel::SignalChannel(int signal, double rate, const ToneSearch& search,
                             const Tuner::Start& start, double startTime, double foundHz)
    : signal_(signal), foundHz_(foundHz), byHand_(start.byHand),
      tuner_(rate, search.binHz(), BlockLength(rate), start),
      detector_(rate / BlockLength(rate), startTime),
      position_(static_cast<std::int64_t>(start.time)) {}

void SignalChannel::follow(const PowerRow& row, const ToneSearch& search) {
    const double centre = static_cast<double>(row.end) - search.frameLength() / 2.0;
    tuner_.observe(row.power, search.noise(), centre);
    detector_.setNoise(search.noiseVariance() * tuner_.blockLength());
    track_[tracked_++ % track_.size()] = tuner_.toneHz();
    strength_ = search.noise() > 0 ? search.averageAt(tuner_.toneHz()) / search.noise() : 0;
    weakRows_ = strength_ < HoldRatio ? weakRows_ + 1 : 0;
}

void SignalChannel::advance(std::span<const float> ring, std::int64_t end) {
    const std::size_t mask = ring.size() - 1;
    const auto mix = [&](std::int64_t upTo, auto&& take) {
        for (; position_ < upTo; ++position_) {
            if (tuner_.mix(ring[static_cast<std::size_t>(position_) & mask], position_)) {
                take(tuner_.block(),
                     tuner_.toneAt(static_cast<double>(position_) - tuner_.blockLength() / 2.0));
            }
        }
    };
    // A jump seen after the oscillator passed it: the blocks since are mixed again at the
    // tone's new place, and the detector reads them afresh.
    if (const std::int64_t stale = tuner_.takeStale(); stale < tuner_.blocks()) {
        const std::int64_t mixed = position_;
        position_ = tuner_.rewind(stale);
        const std::int64_t first = tuner_.blocks();
        remixed_.clear();
        tones_.clear();
        mix(mixed, [this](const TunedBlock& block, double hz) {
            remixed_.push_back(block);
            tones_.push_back(hz);
        });
        detector_.replace(first, remixed_, tones_);
    }
    detector_.hold(tuner_.jumpPending());
    mix(end, [this](const TunedBlock& block, double hz) { detector_.push(block, hz); });
}

std::vector<MorseEvent> SignalChannel::takeEvents() {
    std::vector<MorseEvent> events = detector_.takeEvents();
    for (MorseEvent& event : events) {
        event.signal = signal_;
    }
    return events;
}

bool SignalChannel::lost() const {
    return !byHand_ && weakRows_ > LoseSeconds * ToneSearch::RowsPerSecond;
}

bool SignalChannel::near(double hz, double reach) const {
    if (std::abs(foundHz_ - hz) <= reach) {
        return true; // where it was found stays its own
    }
    const std::size_t count = std::min(tracked_, track_.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(track_[i] - hz) <= reach) {
            return true;
        }
    }
    return false;
}

void SignalChannel::absorb(const SignalChannel& twin) {
    for (std::size_t i = 0; i < std::min(twin.tracked_, twin.track_.size()); ++i) {
        track_[tracked_++ % track_.size()] = twin.track_[i];
    }
}

void SignalChannel::claim(ToneSearch& search) const {
    search.claim(foundHz_);
    if (tuner_.jumpPending()) {
        search.claim(tuner_.pendingHz());
    }
    for (std::size_t i = 0; i < std::min(tracked_, track_.size()); ++i) {
        search.claim(track_[i]);
    }
}

MorseStatus SignalChannel::status() const {
    MorseStatus status;
    status.signal = signal_;
    status.signalPresent = detector_.level() > 0;
    status.toneHz = tuner_.toneHz();
    status.toneByHand = byHand_;
    status.wpm = DotSeconds(1) / detector_.dotSeconds();
    status.snrDb = detector_.snrDb();
    return status;
}

} // namespace quorvel::cw::detail
