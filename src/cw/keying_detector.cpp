#include "keying_detector.h"

#include "character_readings.h"
#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

namespace quorvel::cw::detail {

namespace {

constexpr double InitialDot = DotSeconds(20);
/// Once decoding, the speed estimate moves this share of the way to each new fit, so that one
/// odd mark entering its history cannot jump it.
constexpr double DotFollow = 0.3;
/// Silence this long is given out as a word gap at once, without waiting for the next mark.
constexpr double PauseSeconds = 2;
/// In a pause the detector's idea of the level is brought up to date this often (blocks).
constexpr std::int64_t PauseUpdateBlocks = 64;
/// How the marks' level may move: a random walk of its logarithm (nepers^2 a second) and of
/// the rate it changes at ((nepers a second)^2 a second), what fading of 10 dB over a few
/// seconds gives; and how far the first level may be off (nepers): the fit's level is an
/// average over seconds, and a fading signal's first marks may be 5 dB off it either way. (Not
/// more: beside a strong station, its key clicks 17 dB down would then pass for marks.)
constexpr double LevelWander = 0.02;
constexpr double LevelRateWander = 0.5;
constexpr double FirstLevelSpread = 0.6;
constexpr double LevelAheadDots = 4;
constexpr double TrendSeconds = 1;
/// The marks of this many seconds show between which levels a fading signal goes.
constexpr double LevelMemorySeconds = 10;
/// Marks whose level is below this many noise amplitudes (in a sum over FilterDots) are not
/// read at all: there noise would decide most of the text. That is a dot's energy about 7.8
/// times the noise density: -12.8 dB in 2500 Hz at 20 WPM, -15 dB at 12, -11 dB at 30.
constexpr double MinimumLevel = 2.5;
/// Time over which the blocks' power and the share of time keyed are averaged for that; the
/// share assumed at first (Morse text keys about 45 % of the time), and the least believed.
constexpr double PowerSeconds = 4;
constexpr double FirstKeyedShare = 0.45;
constexpr double MinimumKeyedShare = 0.2;
/// A character whose marks could be noise at this cost or less is left out: in a fade too deep
/// to read, noise makes such characters by the dozen. (A lone dot at -6 dB costs some 30.)
/// Up to a little more it offers an empty reading, for the beacon reader to weigh.
constexpr double MinimumAbsence = 3;
/// A character whose last mark ends this close (in dots) to the end of the audio may have been
/// cut short by it, and is left out.
constexpr double CutDots = 0.5;
/// A mark or gap that no edit this cheap changes teaches the speed.
constexpr double CleanCost = 4;
/// The speed is checked against a fresh fit over this many seconds of blocks, each time they
/// have all been replaced; a fit this much faster or slower, with a misfit this share of that
/// of the present speed, replaces it.
constexpr double CheckSeconds = 6;
constexpr double SpeedSlack = 1.3;
constexpr double SpeedSwitch = 0.7;
/// How the tone's own phase may move between marks besides its rate and acceleration: a
/// random walk of the phase (radians^2 a second) and of the acceleration ((Hz a second)^2 a
/// second); and how far the tuning's frequency (Hz) and drift (Hz a second) may be off.
constexpr double PhaseWander = 0.01;
constexpr double DriftWander = 0.1;
constexpr double TuningErrorHz = 1;
constexpr double DriftErrorHz = 5;
/// Until a first speed fits, the blocks since the tone began (at most the last MaxWaitSeconds)
/// are fitted this often.
constexpr double FitEverySeconds = 0.25;
constexpr double MaxWaitSeconds = 6;
/// No first fit over less than this: half a second of a strong station's key clicks beside the
/// tone, before the signal itself starts, fits a speed twice too fast all too clearly.
constexpr double MinFitSeconds = 1.5;
/// The tones of this many recent blocks are kept: more than the trellis looks back.
constexpr std::size_t ToneHistory = 1 << 13;
/// How the ways a mark's phase may run are weighed at first (foretold, held, wandering), how
/// fast each decided mark moves them, and the least each keeps.
constexpr std::array<double, 3> FirstCoherence{0.2, 0.4, 0.4};
constexpr double CoherenceFollow = 0.05;
constexpr double CoherenceFloor = 0.02;
/// A mark whose energy is below this many times the noise's says little of how its phase ran.
constexpr double CoherenceMinEnergy = 8;

} // namespace

KeyingDetector::KeyingDetector(double blockRate, double firstBlock)
    : blockRate_(blockRate), firstBlock_(firstBlock), dots_(InitialDot, DotFollow),
      phase_(PhaseWander / blockRate,
             std::pow(2 * std::numbers::pi / (blockRate * blockRate), 2) * DriftWander / blockRate),
      level_(LevelWander / blockRate, LevelRateWander / std::pow(blockRate, 3),
             LevelMemorySeconds * blockRate),
      coherence_(FirstCoherence), tones_(ToneHistory), keyedShare_(FirstKeyedShare) {}

double KeyingDetector::filterBlocks() const {
    return std::max(2.0, FilterDots * dots_.dot() * blockRate_);
}

double KeyingDetector::snrDb() const {
    // |block| = A L / 2 for a tone of amplitude A over L samples, E|n|^2 = L sigma^2: the
    // power A^2 / 2 over the noise in 2500 Hz is (a^2 / noise) (blocks a second / 2500).
    if (amplitude_ <= 0 || noise_ <= 0) {
        return 0;
    }
    return 10 * std::log10(amplitude_ * amplitude_ / noise_ * blockRate_ / 2500);
}

double KeyingDetector::toneAt(double block) const {
    const auto at = static_cast<std::int64_t>(std::clamp<double>(
        block, static_cast<double>(std::max<std::int64_t>(0, count_ - ToneHistory + 1)),
        static_cast<double>(count_ - 1)));
    return tones_[static_cast<std::size_t>(at) & (ToneHistory - 1)];
}

void KeyingDetector::push(const TunedBlock& block, double hz) {
    tones_[static_cast<std::size_t>(count_) & (ToneHistory - 1)] = static_cast<float>(hz);
    ++count_;
    if (noise_ <= 0) {
        return; // no noise level yet: a tone set by hand before the first spectrum row
    }
    const std::complex<double> z = block.sum;
    recent_.push_back(z);
    recentReferences_.push_back(block.reference);
    blockPower_ += (std::norm(z) - blockPower_) / (PowerSeconds * blockRate_);
    if (!trellisStarted_) {
        startDecoding();
        return;
    }
    if (trellis_.push(z, block.reference)) {
        characters();
    }
    const bool unsure =
        !speedClear_ && static_cast<double>(recent_.size()) >= MaxWaitSeconds * blockRate_ / 2 &&
        recent_.size() % static_cast<std::size_t>(FitEverySeconds * blockRate_) == 0;
    if (unsure) {
        checkSpeed(); // sooner while nothing is given out for want of a clear speed
    }
    if (static_cast<double>(recent_.size()) >= CheckSeconds * blockRate_) {
        if (!trellis_.idle()) {
            checkSpeed();
        }
        recent_.clear();
        recentReferences_.clear();
    }
    if (trellis_.idle() && lastMarkEnd_ >= 0) {
        const double now = blockTime(count_);
        if (count_ % PauseUpdateBlocks == 0) {
            // In a pause the level grows less certain: a signal that comes back weaker or
            // stronger is still taken for marks.
            trellis_.setSettings(trellisSettings(static_cast<double>(count_)));
        }
        if (!pauseReported_ && lastReadable_ && now - lastMarkEnd_ > PauseSeconds) {
            // A pause is a word gap at once; a shorter one is judged when the next character
            // comes.
            events_.push_back({MorseEvent::Kind::WordGap, lastMarkEnd_, now, {}, 0, hz});
            pauseReported_ = true;
        }
    }
}

void KeyingDetector::replace(std::int64_t first, std::span<const TunedBlock> blocks,
                             std::span<const double> hz) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto at = first + static_cast<std::int64_t>(i);
        tones_[static_cast<std::size_t>(at) & (ToneHistory - 1)] = static_cast<float>(hz[i]);
    }
    if (noise_ <= 0) {
        return;
    }
    // The recent blocks end with the latest: their tail is replaced, as far as it reaches.
    const std::size_t tail = std::min(blocks.size(), recent_.size());
    for (std::size_t i = 0; i < tail; ++i) {
        const std::size_t from = blocks.size() - tail + i;
        recent_[recent_.size() - tail + i] = blocks[from].sum;
        recentReferences_[recent_.size() - tail + i] = blocks[from].reference;
    }
    if (trellisStarted_ && trellis_.replace(first, blocks)) {
        characters();
    }
}

void KeyingDetector::finish() {
    if (trellisStarted_) {
        trellis_.flush();
        characters();
    }
    audioEnd_ = std::numeric_limits<double>::infinity();
}

std::vector<MorseEvent> KeyingDetector::takeEvents() {
    return std::exchange(events_, {});
}

KeyingTrellis::Settings KeyingDetector::trellisSettings(double at) const {
    // The level where the next character's marks are likely to be, a few dots on: a fading
    // level is foreseen that far, and may have strayed that much.
    // A trend is foreseen no further than TrendSeconds past the last character: over a pause
    // the level may have gone anywhere.
    const double ahead = std::min(at + LevelAheadDots * dots_.dot() * blockRate_,
                                  static_cast<double>(lastBlock_) + TrendSeconds * blockRate_);
    // A part of a dash is off the dash's level by about half what the level wanders over it.
    const double fade = level_.wander(DashUnits * dots_.dot() * blockRate_) / 2;
    return {dots_.dot() * blockRate_,
            level_.at(ahead),
            level_.spreadAt(ahead),
            level_.knownTo(ahead),
            fade,
            noise_,
            phase_.phase(),
            coherence_};
}

void KeyingDetector::learnCoherence(const TrellisElement& mark) {
    // Each decided mark says how its phase ran, as the likelihood of each way over the others:
    // the weights move towards those shares (an expectation-maximisation step a mark).
    if (std::norm(mark.sum) / (static_cast<double>(mark.blocks()) * noise_) < CoherenceMinEnergy) {
        return;
    }
    std::array<double, 3> share{};
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < share.size(); ++i) {
        best = std::max(best, static_cast<double>(mark.likelihoods[i]));
    }
    double total = 0;
    for (std::size_t i = 0; i < share.size(); ++i) {
        share[i] = coherence_[i] * std::exp(mark.likelihoods[i] - best);
        total += share[i];
    }
    double sum = 0;
    for (std::size_t i = 0; i < share.size(); ++i) {
        coherence_[i] += CoherenceFollow * (share[i] / total - coherence_[i]);
        coherence_[i] = std::max(coherence_[i], CoherenceFloor);
        sum += coherence_[i];
    }
    for (double& weight : coherence_) {
        weight /= sum;
    }
}

void KeyingDetector::characters() {
    const double noise = noise_;
    for (const TrellisGroup& group : trellis_.takeGroups()) {
        if (group.absence < MinimumAbsence) {
            continue; // as likely nothing as a character: noise, or a fade too deep to read
        }
        if (blockTime(group.elements.back().end) > audioEnd_ - CutDots * dots_.dot()) {
            continue; // its last mark runs into the end of the audio: a character cut short
        }
        const double start = blockTime(group.elements.front().start);
        const double end = blockTime(group.elements.back().end);
        const auto cost = [&group](std::size_t element) {
            double cheapest = std::numeric_limits<double>::infinity();
            for (const TrellisEdit& edit : group.edits) {
                if (edit.element == element) {
                    cheapest = std::min(cheapest, edit.cost);
                }
            }
            return cheapest;
        };
        for (std::size_t i = 0; i < group.elements.size(); ++i) {
            const TrellisElement& element = group.elements[i];
            const double seconds = static_cast<double>(element.blocks()) / blockRate_;
            const bool clean = cost(i) >= CleanCost;
            if (!element.mark()) {
                if (clean) {
                    dots_.addGap(seconds);
                }
                continue;
            }
            if (!phase_.phase().known) {
                // Radians a block and a block squared, as the tuning had the tone at this mark.
                const double perHz = 2 * std::numbers::pi / blockRate_;
                const double hz = toneAt(element.middle);
                const double drift = (hz - toneAt(element.middle - blockRate_));
                phase_.expect(perHz * hz, std::pow(perHz * TuningErrorHz, 2),
                              perHz / blockRate_ * drift,
                              std::pow(perHz / blockRate_ * DriftErrorHz, 2));
            }
            phase_.addMark(element, noise);
            level_.addMark(element, noise);
            learnCoherence(element);
            if (clean) {
                dots_.addMark(seconds);
            }
        }
        amplitude_ = level_.at(static_cast<double>(group.elements.back().end));
        // Given out only while the power of all blocks lately, less the noise's, over the
        // share of time keyed, stands clear of the noise: the decided marks' own level would be
        // flattered by noise that the detector took for marks. Too weak otherwise: noise would
        // decide most of the text.
        double keyed = 0;
        for (const TrellisElement& element : group.elements) {
            keyed += element.mark() ? static_cast<double>(element.blocks()) : 0;
        }
        const auto span = static_cast<double>(group.elements.back().end - lastBlock_);
        keyedShare_ += std::min(1.0, span / (PowerSeconds * blockRate_)) *
                       (keyed / std::max(span, keyed) - keyedShare_);
        const double keyDown = std::max(blockPower_ - noise * noiseGain_, 0.0) /
                               std::max(keyedShare_, MinimumKeyedShare);
        const bool readable =
            speedClear_ && std::sqrt(keyDown * filterBlocks() / noise) >= MinimumLevel;
        const double hz = toneAt(static_cast<double>(group.elements.back().end));
        if (lastMarkEnd_ >= 0 && !pauseReported_) {
            const double gap = start - lastMarkEnd_;
            dots_.addGap(gap);
            longGaps_[longGapCount_++ % LongGapHistory] = gap;
            // Judged with this gap among the long ones, so that the first gaps of Farnsworth
            // spacing are not taken for word gaps.
            if (readable && lastReadable_ && gap > wordBreak()) {
                events_.push_back({MorseEvent::Kind::WordGap, lastMarkEnd_, start, {}, 0, hz});
            }
        }
        pauseReported_ = false;
        lastMarkEnd_ = end;
        lastBlock_ = group.elements.back().end;
        lastReadable_ = readable;
        if (readable) {
            events_.push_back(
                {MorseEvent::Kind::Character, start, end, ReadCharacter(group), 0, hz});
        }
    }
    // From the end of the last character on, where the detector starts again.
    trellis_.setSettings(trellisSettings(static_cast<double>(lastBlock_)));
}

double KeyingDetector::wordBreak() const {
    // Between a character gap (3 dots) and a word gap (7), whatever stretch Farnsworth spacing
    // gives both: beacon words are short, so a good third of the long gaps are word gaps.
    double characterGap = CharacterGapUnits * dots_.dot();
    const std::size_t count = std::min(longGapCount_, LongGapHistory);
    if (count >= 1) {
        std::array<double, LongGapHistory> sorted = longGaps_;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(count / 3),
                         sorted.begin() + static_cast<long>(count));
        characterGap = std::max(characterGap, sorted[count / 3]);
    }
    return std::max(5 * dots_.dot(), characterGap * 5 / 3);
}

void KeyingDetector::startDecoding() {
    // Decoding waits for a speed that fits what has been heard since the tone began (the kept
    // audio first): at a wrong speed the detector would read dots as dashes consistently and
    // never learn better. Then everything held back is decoded. After a while it starts with
    // the best fit, but gives nothing out until a later check finds a clear one: keying too
    // weak to show its speed is too weak to read.
    const bool late = static_cast<double>(recent_.size()) >= MaxWaitSeconds * blockRate_;
    const bool due = recent_.size() % static_cast<std::size_t>(FitEverySeconds * blockRate_) == 0 &&
                     static_cast<double>(recent_.size()) >= MinFitSeconds * blockRate_;
    if (!due && !late) {
        return;
    }
    const KeyingFit fit = FitKeying(recent_, blockRate_, noise_);
    if (!fit.clear && !late) {
        return;
    }
    if (fit.dot > 0) {
        adoptSpeed(fit);
        amplitude_ = fit.amplitude;
    }
    speedClear_ = fit.clear;
    const std::int64_t first = count_ - static_cast<std::int64_t>(recent_.size());
    level_.reset(amplitude_, FirstLevelSpread, static_cast<double>(first));
    lastBlock_ = first;
    blockPower_ = 0;
    for (const std::complex<double>& z : recent_) {
        blockPower_ += std::norm(z) / static_cast<double>(recent_.size());
    }
    trellis_.start(first, trellisSettings(static_cast<double>(first)));
    trellisStarted_ = true;
    for (std::size_t i = 0; i < recent_.size(); ++i) {
        if (trellis_.push(recent_[i], recentReferences_[i])) {
            characters();
        }
    }
}

void KeyingDetector::adoptSpeed(const KeyingFit& fit) {
    dots_ = DotEstimator(fit.dot, DotFollow);
    longGapCount_ = 0;
    for (const double gap : fit.longGaps) {
        longGaps_[longGapCount_++ % LongGapHistory] = gap;
    }
    if (trellisStarted_) {
        trellis_.setSettings(trellisSettings(static_cast<double>(count_)));
    }
}

void KeyingDetector::checkSpeed() {
    // Now and then the recent blocks are fitted afresh: the speed learned from decided
    // characters cannot leave a wrong start on its own (dots read as dashes stay consistent).
    const KeyingFit fit = FitKeying(recent_, blockRate_, noise_);
    if (!fit.clear) {
        return;
    }
    if (!speedClear_) {
        speedClear_ = true;
        adoptSpeed(fit);
        return;
    }
    if (std::abs(std::log(fit.dot / dots_.dot())) < std::log(SpeedSlack)) {
        return;
    }
    const double now = KeyingMisfit(recent_, blockRate_, noise_, dots_.dot());
    if (fit.misfit < SpeedSwitch * now) {
        adoptSpeed(fit);
    }
}

} // namespace quorvel::cw::detail
