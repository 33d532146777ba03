// One followed signal: its tuner, mixer and detector, fed from the decoder's kept audio and
// spectrum rows, and stamping what it decodes with the signal's number. Internal to the Morse
// decoder library.
#pragma once

#include "keying_detector.h"
#include "mixer.h"
#include "morse_decoder.h"
#include "tone_search.h"
#include "tuner.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::cw::detail {

/// Composes a Tuner, a Mixer and a KeyingDetector for one signal. The decoder hands it each
/// spectrum row and lets it mix the kept samples up to Tuner::Delay before the row's end.
class SignalChannel {
public:
    /// `start`: the tone where it starts mixing (start.time, a decimated index); `startTime`:
    /// that sample's time; `found`: where the search found the signal and how strong.
    SignalChannel(int signal, double rate, const ToneSearch& search, const Tuner::Start& start,
                  double startTime, const FoundTone& found);

    int signal() const { return signal_; }
    /// Where the search found its signal, and how strong it was.
    const FoundTone& found() const { return found_; }
    /// Whether where the search found it is still its own.
    bool holdsFound() const;
    bool byHand() const { return byHand_; }
    std::int64_t position() const { return position_; }

    /// A spectrum row of the search: the tuner follows it, the detector learns the noise.
    void follow(const PowerRow& row, const ToneSearch& search);
    /// Mixes the kept samples (a ring of a power of two) up to index `end` and decodes them.
    void advance(std::span<const float> ring, std::int64_t end);
    /// The audio ends at `audioEnd` seconds (see KeyingDetector::endsAt).
    void endsAt(double audioEnd) { detector_.endsAt(audioEnd); }
    /// The signal is let go: what the detector holds comes out.
    void finish() { detector_.finish(); }
    std::vector<MorseEvent> takeEvents();

    /// Gone quiet for long enough to be let go (never when set by hand).
    bool lost() const;
    /// Whether the tone passed within `reach` Hz of `hz` lately, or was found there.
    bool near(double hz, double reach) const;
    /// Takes over where a channel that turned out to follow the same signal has been, so that
    /// what made the search find it no longer does.
    void absorb(const SignalChannel& twin);
    /// Claims where the tone was found and has been lately, so that the search finds no new
    /// signal there.
    void claim(ToneSearch& search) const;
    /// Averaged power at the tone over the noise's, as of the latest row.
    double strength() const { return strength_; }
    double toneHz() const { return tuner_.toneHz(); }
    MorseStatus status() const;

private:
    /// Mixes the samples in `ring` from `position` up to `upTo` at the tuner's tone, handing
    /// each block that comes out, with the tone it was mixed at, to `take`.
    template <typename Take>
    void mixAtTone(Mixer& mixer, std::span<const float> ring, std::int64_t& position,
                   std::int64_t upTo, Take&& take) const;
    /// Where the jump the tuner put at `jump` began, to a block: where mixing at the old place
    /// before and at the new after holds the most power. (A seam off by a few milliseconds
    /// mixes that much of a mark at the wrong place, and can split a dash in two.)
    double seamNear(double jump, std::span<const float> ring, std::int64_t mixed);

    /// Whether the tone passed within `reach` Hz of `hz` lately.
    bool passed(double hz, double reach) const;

    int signal_;
    FoundTone found_;
    bool byHand_;
    Tuner tuner_;
    Mixer mixer_;
    KeyingDetector detector_;
    std::int64_t position_;
    std::vector<TunedBlock> remixed_; ///< scratch for blocks mixed again
    std::vector<double> tones_;
    int weakRows_ = 0;
    double strength_ = 0;
    /// The tone at each of the latest rows, for telling its own old places from new signals.
    std::array<double, 48> track_{};
    std::size_t tracked_ = 0;
};

} // namespace quorvel::cw::detail
