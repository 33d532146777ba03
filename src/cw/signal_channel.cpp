#include "signal_channel.h"

#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvel::cw::detail {

namespace {

/// A signal is let go when the average at its tone stays below HoldRatio times the noise for
/// this long, without rising above HeardRatio times: longer than a deep fade or a pause
/// between a beacon's lines.
constexpr double HoldRatio = 2;
constexpr double HeardRatio = 4;
constexpr double LoseSeconds = 4;
/// A jump's start is sought this far either side of where the rows put it (seconds): about a
/// row's hop.
constexpr double SeamSeconds = 0.04;

/// Where the search found the signal stays its own for this many rows (the replay of the audio
/// kept and a little more), and after that while its tone is within FoundReachHz of it.
constexpr std::size_t FoundRows = 96;
constexpr double FoundReachHz = 32;

} // namespace

SignalChannel::SignalChannel(int signal, double rate, const ToneSearch& search,
                             const Tuner::Start& start, double startTime, const FoundTone& found)
    : signal_(signal), found_(found), byHand_(start.byHand), tuner_(rate, search.binHz(), start),
      mixer_(rate, static_cast<std::int64_t>(start.time)), detector_(mixer_.blockRate(), startTime),
      position_(static_cast<std::int64_t>(start.time)) {}

void SignalChannel::follow(const PowerRow& row, const ToneSearch& search) {
    const double centre = search.centreOf(row);
    tuner_.observe(row.power, search.noise(), centre);
    detector_.setNoise(search.noiseVariance() * mixer_.blockLength(), mixer_.noiseGain());
    track_[tracked_++ % track_.size()] = tuner_.toneHz();
    strength_ = search.noise() > 0 ? search.averageAt(tuner_.toneHz()) / search.noise() : 0;
    // Noise alone lifts the average above HoldRatio now and then: only a clear peak shows the
    // signal is still there.
    weakRows_ = strength_ < HoldRatio ? weakRows_ + 1 : strength_ > HeardRatio ? 0 : weakRows_;
}

template <typename Take>
void SignalChannel::mixAtTone(Mixer& mixer, std::span<const float> ring, std::int64_t& position,
                              std::int64_t upTo, Take&& take) const {
    const std::size_t mask = ring.size() - 1;
    const double half = mixer.blockLength() / 2.0;
    for (; position < upTo; ++position) {
        // The oscillator follows the tone a block at a time.
        const double hz =
            mixer.startsBlock() ? tuner_.toneAt(static_cast<double>(position) + half) : 0;
        if (mixer.mix(ring[static_cast<std::size_t>(position) & mask], hz)) {
            take(mixer.block(),
                 tuner_.toneAt(static_cast<double>(mixer.firstSample(mixer.blocks() - 1)) + half));
        }
    }
}

void SignalChannel::advance(std::span<const float> ring, std::int64_t end) {
    const auto mix = [&](std::int64_t upTo, auto&& take) {
        mixAtTone(mixer_, ring, position_, upTo, take);
    };
    // A jump seen after the oscillator passed it: the blocks since are mixed again at the
    // tone's new place, and the detector reads them afresh.
    if (const std::optional<double> jump = tuner_.takeJump();
        jump && mixer_.blockOf(static_cast<std::int64_t>(*jump)) < mixer_.summed()) {
        const std::int64_t mixed = position_;
        // Of several jumps since, only the latest can be placed again.
        const double seam = tuner_.jumpStart() == *jump ? seamNear(*jump, ring, mixed) : *jump;
        tuner_.placeJump(seam);
        position_ = mixer_.rewind(static_cast<std::int64_t>(std::min(seam, *jump)));
        const std::int64_t first = mixer_.blocks();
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

double SignalChannel::seamNear(double jump, std::span<const float> ring, std::int64_t mixed) {
    const int length = mixer_.blockLength();
    const auto reach = static_cast<std::int64_t>(SeamSeconds * mixer_.blockRate());
    const std::int64_t from = static_cast<std::int64_t>(jump) - reach * length;
    // Mixed on until the filter has let out every block the seam may touch.
    const std::int64_t until =
        std::min(mixed, static_cast<std::int64_t>(jump) + 3 * reach * length);
    double best = jump;
    double most = -1;
    // One copy serves every trial: each rewinds it to `from`, and the sums before that, which
    // the filter reads, stay as the channel mixed them.
    Mixer trial = mixer_;
    // Nearest the rows' estimate first: among seams that hold as much, that one stays.
    for (std::int64_t k = 0; k <= 2 * reach; ++k) {
        const std::int64_t step = (k + 1) / 2 * (k % 2 == 0 ? 1 : -1);
        const double seam = jump + static_cast<double>(step * length);
        tuner_.placeJump(seam);
        std::int64_t at = trial.rewind(from);
        double power = 0;
        mixAtTone(trial, ring, at, until,
                  [&power](const TunedBlock& block, double) { power += std::norm(block.sum); });
        if (power > most) {
            most = power;
            best = seam;
        }
    }
    tuner_.placeJump(jump);
    return best;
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

bool SignalChannel::holdsFound() const {
    // Its first rows, while it settles; later only while its tone is still there.
    return tracked_ < FoundRows || passed(found_.hz, FoundReachHz);
}

bool SignalChannel::near(double hz, double reach) const {
    return (holdsFound() && std::abs(found_.hz - hz) <= reach) || passed(hz, reach);
}

bool SignalChannel::passed(double hz, double reach) const {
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
    if (holdsFound()) {
        search.claim(found_.hz, found_.hz);
    }
    if (tuner_.jumpPending()) {
        search.claim(tuner_.pendingHz(), tuner_.pendingHz());
    }
    const std::size_t count = std::min(tracked_, track_.size());
    if (count > 0) {
        const auto [low, high] =
            std::minmax_element(track_.begin(), track_.begin() + static_cast<long>(count));
        search.claim(*low, *high);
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
