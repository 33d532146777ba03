// From tuned blocks to characters for one signal: the sequence detector, the speed, the marks'
// level and phase, word gaps and pauses, and whether the keying is strong enough to read at
// all. Internal to the Morse decoder library.
#pragma once

#include "keying_speed.h"
#include "keying_trellis.h"
#include "mark_trackers.h"
#include "mixer.h"
#include "morse_event.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace quorvel::cw::detail {

/// Reads one tuned signal: push its blocks as the tuner makes them, take the characters and
/// word gaps it completes, finish when the audio ends. It waits for a speed that fits what it
/// has heard before it gives anything out, then decodes all of it; keying too weak to show its
/// speed, or whose power over the noise is too small to read, gives nothing.
class KeyingDetector {
public:
    /// `blockRate`: blocks a second; `firstBlock`: seconds from the first sample pushed to the
    /// start of the first block.
    KeyingDetector(double blockRate, double firstBlock);

    /// The noise: E|n|^2 of a block before the mixer's filter (what a sum over many blocks
    /// holds per block), and the share of it each filtered block holds. Blocks are ignored
    /// until it is known.
    void setNoise(double noise, double gain) {
        noise_ = noise;
        noiseGain_ = gain;
    }
    /// The next block, and the tone it was tuned to (Hz).
    void push(const TunedBlock& block, double hz);
    /// While held, no character is decided: the blocks may yet be tuned again.
    void hold(bool held) { trellis_.hold(held); }
    /// The blocks from number `first` to the latest, tuned again (after a jump the tuner saw
    /// late): what is not decided yet is decided from them instead.
    void replace(std::int64_t first, std::span<const TunedBlock> blocks,
                 std::span<const double> hz);
    /// The audio ends at `audioEnd` (seconds): a character whose last mark runs into the end
    /// may have been cut short by it, and is left out.
    void endsAt(double audioEnd) { audioEnd_ = audioEnd; }
    /// The last characters come out; the detector can go on afterwards.
    void finish();
    std::vector<MorseEvent> takeEvents();

    double dotSeconds() const { return dots_.dot(); }
    /// |block| during key-down; 0 before a speed has fitted.
    double level() const { return amplitude_; }
    /// Key-down power over the noise in 2500 Hz, dB; meaningful once level() > 0.
    double snrDb() const;

private:
    double blockTime(std::int64_t block) const {
        return firstBlock_ + static_cast<double>(block) / blockRate_;
    }
    double filterBlocks() const;
    /// The characters the trellis committed: events, level, speed, phase, coherence.
    void characters();
    void learnCoherence(const TrellisElement& mark);
    KeyingTrellis::Settings trellisSettings(double at) const;
    double wordBreak() const;
    void startDecoding();
    void adoptSpeed(const KeyingFit& fit);
    void checkSpeed();
    double toneAt(double block) const;

    double blockRate_;
    double firstBlock_;
    double noise_ = 0;
    double noiseGain_ = 1;
    std::int64_t count_ = 0; ///< blocks pushed

    DotEstimator dots_;
    KeyingTrellis trellis_;
    PhaseTracker phase_;
    LevelTracker level_;
    /// How likely each way a mark's phase may run (see KeyingTrellis::Settings), as the marks
    /// decided so far have shown.
    std::array<double, 3> coherence_;
    bool trellisStarted_ = false;
    bool speedClear_ = false;
    /// The blocks since the speed was last checked, and the oscillator's phase after each.
    std::vector<std::complex<double>> recent_;
    std::vector<double> recentReferences_;
    /// The tone each recent block was tuned to, for the phase of decided marks.
    std::vector<float> tones_;
    double amplitude_ = 0;
    double blockPower_ = 0;
    double keyedShare_;
    double lastMarkEnd_ = -1;
    bool lastReadable_ = false;
    std::int64_t lastBlock_ = 0;
    double audioEnd_ = std::numeric_limits<double>::infinity();
    static constexpr std::size_t LongGapHistory = 16;
    /// Recent gaps longer than two dots: the lower ones are character gaps (stretched when
    /// sent with Farnsworth spacing), the higher ones word gaps.
    std::array<double, LongGapHistory> longGaps_{};
    std::size_t longGapCount_ = 0;
    bool pauseReported_ = true;
    std::vector<MorseEvent> events_;
};

} // namespace quorvel::cw::detail
