#include "keying_trellis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

namespace quorvel::cw::detail {

namespace {

// Lengths are judged in dots. A segment within Tolerance (in log terms, about +-10 %) of its
// nominal length costs nothing; beyond it the cost grows as a Gaussian in the log of the ratio
// with this spread. Hand keying's +-20 % costs a little; the marks' own evidence decides.
constexpr double Tolerance = 0.1;
constexpr double Spread = 0.1;

/// The trellis steps in whole blocks, about this many to a dot: boundaries to an eighth of a
/// dot, and the same work a second at any speed.
constexpr double StepsPerDot = 8;

/// Shortest and longest segments considered, in dots: beyond them the priors cost more than
/// any mark's evidence is worth.
constexpr double DotMin = 0.55;
constexpr double DotMax = 1.8;
constexpr double DashMin = 1.8;
constexpr double DashMax = 4.8;
constexpr double GapMin = 0.3;
constexpr double GapMax = 2.2;
constexpr double LongMin = 1.5;

/// A character is committed once the likeliest path has been this many dots in a gap after
/// its last mark: longer than any element gap, shorter than a character gap.
constexpr double CommitDots = 2.2;
/// A trellis that has run this long without committing anything holds no Morse: it starts
/// again, keeping this many dots.
constexpr double MaxDots = 80;
constexpr double KeepDots = 6;

/// A mark's level is looked for within this factor either way of the expected one, or twice
/// the spread it may be off by, whichever is wider: fading moves it between marks.
constexpr double AmplitudeRange = 1.3;
/// The level is never taken as known better than this (nepers).
constexpr double MinLevelSpread = 0.05;
/// However unsure the level, not by more than this either way: 20 dB fades, no more. (After a
/// long pause the level may be anything; noise must not then pass for marks of any level.)
constexpr double MaxRange = 10;

/// What each mark and each gap costs besides its length: about the log of the chance of one
/// length in the several its prior allows, and of the kind among those that may follow. Noise
/// that looks like a dot inside a gap must pay for the two gaps it makes out of one. (A mark
/// pays for its level besides: see priorLevel.)
constexpr double SegmentCost = 1;
/// What starting a character costs besides (paid by the gap before it): noise that looks like
/// a lone dot between words must stand out more than a dot inside a character.
constexpr double CharacterCost = 5;

/// The phase expected from earlier marks is never trusted more than this (a von Mises
/// concentration: about a standard deviation of 0.2 radians).
constexpr double MaxConcentration = 25;

/// A mark whose phase wanders is summed coherently over parts of about this many dots: short
/// enough for a tone several hertz off, or one whose phase restarts, to add up within each.
constexpr double PartDots = 0.5;
/// Within a mark the level of each part may differ from the mark's by no more than this factor
/// either way: 20 dB fades at 1 Hz move it that much over a dash. Where the level moves less
/// than MinFadeWithin over a dash, a steady signal's, parts keep the mark's level: the search
/// over each part's own costs a third of the decoding time and gains nothing there.
constexpr double MaxFadeWithin = 2;
constexpr double MinFadeWithin = 1.15;

/// A way of a mark's phase this much less likely than the likeliest (nats) adds nothing that
/// counts to the mixture.
constexpr double MixtureReach = 30;

/// Edits less likely than this are not worth trying.
constexpr double EditLimit = 12;

double LengthPrior(double dots, double nominal) {
    const double x = std::abs(std::log(dots / nominal)) - Tolerance;
    return -SegmentCost - (x <= 0 ? 0 : 0.5 * (x / Spread) * (x / Spread));
}

/// ln m for the mantissa m in [1, 2), at 1 + k / LogSteps.
constexpr int LogSteps = 256;
const std::array<double, LogSteps + 2> MantissaLogs = [] {
    std::array<double, LogSteps + 2> logs{};
    for (int k = 0; k < LogSteps + 2; ++k) {
        logs[static_cast<std::size_t>(k)] = std::log(1 + static_cast<double>(k) / LogSteps);
    }
    return logs;
}();

/// The natural log of a positive finite number to about 2e-6, several times faster than the
/// library's: the exponent, and the mantissa's log interpolated in a table.
double FastLog(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    const double m = std::bit_cast<double>((bits & 0xfffffffffffffULL) | 0x3ff0000000000000ULL);
    const double position = (m - 1) * LogSteps;
    const auto k = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(k);
    return exponent * std::numbers::ln2 + MantissaLogs[k] +
           fraction * (MantissaLogs[k + 1] - MantissaLogs[k]);
}

/// 2^(k / ExpSteps) for k in [0, ExpSteps].
constexpr int ExpSteps = 256;
const std::array<double, ExpSteps + 2> FractionPowers = [] {
    std::array<double, ExpSteps + 2> powers{};
    for (int k = 0; k < ExpSteps + 2; ++k) {
        powers[static_cast<std::size_t>(k)] = std::exp2(static_cast<double>(k) / ExpSteps);
    }
    return powers;
}();

/// e^x to about 1e-6, several times faster than the library's: a power of two, and the
/// fraction's power interpolated in a table. Beyond +-700 (where a double's exponent ends) it
/// is taken at 700, and at 0 below -700 or for what is not a number.
double FastExp(double x) {
    constexpr double Reach = 700;
    if (!(x > -Reach)) {
        return 0;
    }
    const double power = std::min(x, Reach) * std::numbers::log2e;
    const double whole = std::floor(power);
    const double position = (power - whole) * ExpSteps;
    const auto k = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(k);
    const auto exponent = static_cast<std::uint64_t>(static_cast<std::int64_t>(whole) + 1023);
    return std::bit_cast<double>(exponent << 52) *
           (FractionPowers[k] + fraction * (FractionPowers[k + 1] - FractionPowers[k]));
}

/// ln I0(x), the modified Bessel function (Abramowitz and Stegun 9.8.1 and 9.8.2): averaging
/// the likelihood of a tone over its unknown phase gives I0.
double LogBesselI0(double x) {
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return FastLog(
            1 + t * (3.5156229 +
                     t * (3.0899424 +
                          t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    const double series =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 +
                            t * (-0.02057706 +
                                 t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return x + FastLog(series / std::sqrt(x));
}

} // namespace

KeyingTrellis::KeyingTrellis() : blocks_(KeptBlocks), references_(KeptBlocks) {}

void KeyingTrellis::start(std::int64_t block, const Settings& settings) {
    next_ = settings;
    pushed_ = block;
    first_ = block;
    groups_.clear();
    restart(block, false);
}

void KeyingTrellis::configure() {
    settings_ = next_;
    const double dot = std::max(settings_.dotBlocks, 2.0);
    blocksPerStep_ = std::max(1, static_cast<int>(std::lround(dot / StepsPerDot)));
    dotSteps_ = dot / blocksPerStep_;
    const auto steps = [this](double dots, bool up) {
        const double x = dots * dotSteps_;
        return std::max(1, static_cast<int>(up ? std::ceil(x) : std::floor(x)));
    };
    markMin_ = steps(DotMin, false);
    dotMax_ = steps(DotMax, true);
    dashMin_ = steps(DashMin, false);
    markMax_ = steps(DashMax, true);
    gapMin_ = steps(GapMin, false);
    gapMax_ = steps(GapMax, true);
    longMin_ = steps(LongMin, false);
    longFlat_ = steps(3 * std::exp(-Tolerance), true);
    commitSteps_ = steps(CommitDots, true);
    partSteps_ = steps(PartDots, false);
    for (std::size_t i = 0; i < logCoherence_.size(); ++i) {
        logCoherence_[i] = std::log(std::max(settings_.coherence[i], 1e-6));
    }
    maxSteps_ =
        std::min(steps(MaxDots, true),
                 static_cast<int>((KeptBlocks / 2) / static_cast<std::size_t>(blocksPerStep_)));
    dotPrior_.assign(static_cast<std::size_t>(markMax_ + 1), Unreachable);
    dashPrior_.assign(static_cast<std::size_t>(markMax_ + 1), Unreachable);
    for (int d = markMin_; d <= markMax_; ++d) {
        const double dots = d / dotSteps_;
        if (d <= dotMax_) {
            dotPrior_[static_cast<std::size_t>(d)] = LengthPrior(dots, 1);
        }
        if (d >= dashMin_) {
            dashPrior_[static_cast<std::size_t>(d)] = LengthPrior(dots, 3);
        }
    }
    gapPrior_.assign(static_cast<std::size_t>(gapMax_ + 1), Unreachable);
    for (int d = gapMin_; d <= gapMax_; ++d) {
        gapPrior_[static_cast<std::size_t>(d)] = LengthPrior(d / dotSteps_, 1);
    }
    longPrior_.assign(static_cast<std::size_t>(longFlat_ + 1), Unreachable);
    for (int d = longMin_; d <= longFlat_; ++d) {
        longPrior_[static_cast<std::size_t>(d)] =
            (d == longFlat_ ? -SegmentCost : LengthPrior(d / dotSteps_, 3)) - CharacterCost;
    }
    setAmplitude();
}

void KeyingTrellis::setSettings(const Settings& settings) {
    next_ = settings;
    // The level may move at once; the rest waits for the next start.
    settings_.amplitude = settings.amplitude;
    settings_.amplitudeSpread = settings.amplitudeSpread;
    settings_.levelSpread = settings.levelSpread;
    settings_.fadeSpread = settings.fadeSpread;
    setAmplitude();
}

void KeyingTrellis::setAmplitude() {
    double amplitude = settings_.amplitude;
    if (!(amplitude > 0)) {
        amplitude = 3 * std::sqrt(settings_.noise);
    }
    const double range = std::exp(
        std::clamp(2 * settings_.amplitudeSpread, std::log(AmplitudeRange), std::log(MaxRange)));
    logAmplitude_ = std::log(amplitude);
    const double known = std::max(settings_.levelSpread, MinLevelSpread);
    levelPrecision_ = 1 / (known * known);
    lowAmplitude_ = amplitude / range;
    highAmplitude_ = amplitude * range;
    const double fade = settings_.fadeSpread;
    fadeWithin_ = 2 * fade < std::log(MinFadeWithin)
                      ? 1
                      : std::exp(std::min(2 * fade, std::log(MaxFadeWithin)));
    fadeWeight_ = fade > 0 ? 1 / (2 * fade * fade) : 0;
}

void KeyingTrellis::restart(std::int64_t block, bool afterMark) {
    configure();
    pendingRestart_ = false;
    origin_ = block;
    originOpen_ = !afterMark;
    prefix_.assign(1, {0, 0});
    magnitudes_.assign(1, 0);
    dot_.assign(1, Unreachable);
    dash_.assign(1, Unreachable);
    gap_.assign(1, Unreachable);
    long_.assign(1, originOpen_ ? 0 : Unreachable);
    dotFrom_.assign(1, 0);
    dashFrom_.assign(1, 0);
    gapFrom_.assign(1, 0);
    longFrom_.assign(1, 0);
    tailBest_.assign(1, Unreachable);
    tailFrom_.assign(1, 0);
    markCache_.assign(markWidth(), std::numeric_limits<float>::quiet_NaN());
    hint_.clear();
    hintNorm_.clear();
    addHint();
    partial_ = {0, 0};
    inStep_ = 0;
    bestEnd_ = 0;
    for (std::int64_t i = block; i < pushed_ && !pendingRestart_; ++i) {
        accumulate(blocks_[static_cast<std::size_t>(i) & (KeptBlocks - 1)]);
    }
}

void KeyingTrellis::accumulate(std::complex<double> block) {
    partial_ += block;
    if (++inStep_ == blocksPerStep_) {
        step(std::exchange(partial_, {0, 0}));
        inStep_ = 0;
    }
}

bool KeyingTrellis::push(std::complex<double> block, double reference) {
    blocks_[static_cast<std::size_t>(pushed_) & (KeptBlocks - 1)] = block;
    references_[static_cast<std::size_t>(pushed_) & (KeptBlocks - 1)] = reference;
    ++pushed_;
    if (pendingRestart_) {
        restart(restartAt_, restartAfterMark_);
    } else {
        accumulate(block);
    }
    return !groups_.empty();
}

void KeyingTrellis::flush() {
    while (pendingRestart_) {
        restart(restartAt_, restartAfterMark_);
    }
    if (bestEnd_ > 0) {
        commit(bestEnd_);
    }
}

std::vector<TrellisGroup> KeyingTrellis::takeGroups() {
    return std::exchange(groups_, {});
}

bool KeyingTrellis::idle() const {
    return bestEnd_ == 0 && !pendingRestart_;
}

KeyingTrellis::MarkTerms KeyingTrellis::markTerms(int from, int to) const {
    // Blocks of a tone of amplitude a and phase p, in noise of variance s: the log-likelihood
    // ratio against noise alone is (2 a Re(sum e^-ip) - n a^2) / s. Averaged over p with a
    // von Mises prior of concentration k about the expected phase q it is
    // ln I0(|2 a sum / s + k e^iq|) - ln I0(k) - n a^2 / s: coherent where the phase is well
    // known (foretold), ln I0(2 a |sum| / s) - n a^2 / s where it is not (held). A phase that
    // wanders is new in each part of about half a dot: the sum over the parts of
    // ln I0(2 a |part| / s), less n a^2 / s. The amplitude is the one the mark itself shows
    // (each way its own), drawn towards the expected level as far as that is known.
    MarkTerms terms;
    const auto at = [this](int boundary) { return prefix_[static_cast<std::size_t>(boundary)]; };
    const std::complex<double> sum = at(to) - at(from);
    const double n = static_cast<double>(to - from) * blocksPerStep_;
    const double s = settings_.noise;
    const auto [a, levelCost] =
        priorLevel(std::clamp(std::sqrt(std::norm(sum)) / n, lowAmplitude_, highAmplitude_), n);
    const auto middle = static_cast<std::size_t>((from + to) / 2);
    terms.held = 2 * a / s * std::sqrt(std::norm(sum));
    terms.foretold = std::sqrt(std::norm(2 * a / s * sum + hint_[middle]));
    terms.hintNorm = hintNorm_[middle];
    terms.steadyRest = -n * a * a / s - levelCost;

    const int length = to - from;
    terms.partCount = static_cast<std::size_t>(std::clamp<int>(
        (length + partSteps_ / 2) / partSteps_, 1, static_cast<int>(MarkTerms::MaxParts)));
    double energy = 0;
    double squares = 0;
    int start = from;
    std::array<double, MarkTerms::MaxParts> blocks{};
    for (std::size_t j = 0; j < terms.partCount; ++j) {
        const int end = from + static_cast<int>(length * static_cast<long>(j + 1) /
                                                static_cast<long>(terms.partCount));
        const double norm = std::norm(at(end) - at(start));
        blocks[j] = static_cast<double>(end - start) * blocksPerStep_;
        terms.parts[j] = std::sqrt(norm);
        energy += norm;
        squares += blocks[j] * blocks[j];
        start = end;
    }
    // E|part|^2 = a^2 m^2 + m s for a part of m blocks.
    const auto [wandering, wanderingCost] =
        priorLevel(std::sqrt(std::clamp((energy - n * s) / squares, lowAmplitude_ * lowAmplitude_,
                                        highAmplitude_ * highAmplitude_)),
                   n);
    // Fast fading moves the level within a long mark too: a part may take its own, near the
    // mark's, at a cost for how far (a log-normal prior), where that scores better.
    terms.wanderingRest = -wanderingCost;
    for (std::size_t j = 0; j < terms.partCount; ++j) {
        const double m = blocks[j];
        const double part = terms.parts[j];
        double level = wandering;
        double cost = 0;
        if (fadeWithin_ > 1) {
            const double own = std::sqrt(std::max(part * part - m * s, 0.0)) / m;
            const double moved = std::clamp(own, wandering / fadeWithin_, wandering * fadeWithin_);
            const double off = fadeWeight_ * std::pow(std::log(moved / wandering), 2) * s;
            if (2 * moved * part - m * moved * moved - off >
                2 * wandering * part - m * wandering * wandering) {
                level = moved;
                cost = off;
            }
        }
        terms.parts[j] = 2 * level * part / s;
        terms.wanderingRest -= (m * level * level + cost) / s;
    }
    return terms;
}

std::pair<double, double> KeyingTrellis::priorLevel(double fitted, double blocks) const {
    // The marks so far know the level to within its spread (a Gaussian prior on its log); a
    // mark of n blocks shows its own to a variance of s / (2 n a^2) in the log. The level the
    // mark is scored at weighs the two (one Newton step from the mark's own, nearly all of
    // the way), and the mark pays what its likelihood, taken over the prior, falls short of
    // its likelihood at that level: how far the level is off, and the log of how much closer
    // the mark knows it than the prior did (Laplace's approximation). A steady signal's marks
    // are held to its level, and noise that would pass for a faint mark finds none to suit it.
    // Lying between the mark's own level and the expected one, it stays within the range the
    // mark's own was held to.
    const double shown = 2 * blocks * fitted * fitted / settings_.noise;
    const double off = (FastLog(fitted) - logAmplitude_) * shown / (shown + levelPrecision_);
    return {FastExp(logAmplitude_ + off),
            0.5 * levelPrecision_ * off * off + 0.5 * FastLog(1 + shown / levelPrecision_)};
}

std::array<double, 3> KeyingTrellis::markLikelihoods(const MarkTerms& terms) const {
    const double held = LogBesselI0(terms.held) + terms.steadyRest;
    // Without a foretold phase (k = 0) the first way is the second.
    const double foretold = terms.hintNorm == 0
                                ? held
                                : LogBesselI0(terms.foretold) - terms.hintNorm + terms.steadyRest;
    // A wandering phase that cannot come near the others adds nothing to the mixture.
    double wandering = terms.wanderingRest;
    for (std::size_t j = 0; j < terms.partCount; ++j) {
        wandering += terms.parts[j];
    }
    if (wandering < std::max(held, foretold) - MixtureReach) {
        return {foretold, held, Unreachable};
    }
    wandering = terms.wanderingRest;
    for (std::size_t j = 0; j < terms.partCount; ++j) {
        wandering += LogBesselI0(terms.parts[j]);
    }
    return {foretold, held, wandering};
}

double KeyingTrellis::markMixture(const MarkTerms& terms) const {
    const std::array<double, 3> likelihoods = markLikelihoods(terms);
    double best = Unreachable;
    for (std::size_t i = 0; i < likelihoods.size(); ++i) {
        best = std::max(best, logCoherence_[i] + likelihoods[i]);
    }
    double total = 0;
    for (std::size_t i = 0; i < likelihoods.size(); ++i) {
        const double below = logCoherence_[i] + likelihoods[i] - best;
        total += below > -MixtureReach ? std::exp(below) : 0;
    }
    return best + FastLog(total);
}

double KeyingTrellis::quickBound(int from, int to) const {
    // The parts of a mark add up to no more than the magnitudes of its steps, each part's
    // level is within fadeWithin_ of the mark's, and the phase foretold adds at most
    // k - ln I0(k): with the level that suits that sum best, a bound of every way without a
    // square root.
    const double total =
        magnitudes_[static_cast<std::size_t>(to)] - magnitudes_[static_cast<std::size_t>(from)];
    const double n = static_cast<double>(to - from) * blocksPerStep_;
    const double f = fadeWithin_;
    const double a = std::clamp(f * f * f * total / n, lowAmplitude_, highAmplitude_);
    const auto middle = static_cast<std::size_t>((from + to) / 2);
    const double hint = std::sqrt(std::norm(hint_[middle])) - hintNorm_[middle];
    return (2 * f * a * total - n * a * a / (f * f)) / settings_.noise + std::max(0.0, hint);
}

double KeyingTrellis::MarkBound(const MarkTerms& terms) {
    // A mixture is no likelier than its likeliest way, and ln I0(x) <= x.
    double wandering = terms.wanderingRest;
    for (std::size_t j = 0; j < terms.partCount; ++j) {
        wandering += terms.parts[j];
    }
    return std::max({terms.foretold - terms.hintNorm + terms.steadyRest,
                     terms.held + terms.steadyRest, wandering});
}

float& KeyingTrellis::markSlot(int from, int to) const {
    return markCache_[static_cast<std::size_t>(to) * markWidth() +
                      static_cast<std::size_t>(to - from - markMin_)];
}

double KeyingTrellis::markBound(int from, int to) const {
    const float cached = markSlot(from, to);
    return std::isnan(cached) ? quickBound(from, to) : cached;
}

double KeyingTrellis::mark(int from, int to) const {
    float& cached = markSlot(from, to);
    if (std::isnan(cached)) {
        cached = static_cast<float>(markScore(from, to));
    }
    return cached;
}

void KeyingTrellis::addHint() {
    // The phase the blocks should show at the boundary just added: the tone's expected phase
    // less the oscillator's, and how sure that is.
    const Phase& phase = settings_.phase;
    const std::int64_t boundary =
        origin_ + static_cast<std::int64_t>(hint_.size()) * blocksPerStep_;
    double concentration = 0;
    std::complex<double> expected{1, 0};
    if (phase.known && boundary > first_) {
        const auto time = static_cast<double>(boundary);
        const double variance = phase.varianceAt(time);
        concentration = variance < 1 ? std::min(MaxConcentration, 1 / variance) : 0;
        expected = std::polar(1.0, phase.at(time) - referenceAt(boundary));
    }
    hint_.push_back(concentration * expected);
    hintNorm_.push_back(LogBesselI0(concentration));
}

double KeyingTrellis::referenceAt(std::int64_t boundary) const {
    return references_[static_cast<std::size_t>(boundary - 1) & (KeptBlocks - 1)];
}

double KeyingTrellis::Phase::at(double t) const {
    const double dt = t - time;
    return state[0] + dt * state[1] + dt * dt / 2 * state[2];
}

double KeyingTrellis::Phase::varianceAt(double t) const {
    const double dt = t - time;
    const std::array<double, 3> h{1, dt, dt * dt / 2};
    double variance = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            variance += h[i] * covariance[i][j] * h[j];
        }
    }
    return variance + dt * phaseWander + std::pow(dt, 5) / 20 * accelerationWander;
}

double KeyingTrellis::gapBefore(int at) const {
    if (at == 0) {
        return originOpen_ ? 0 : Unreachable;
    }
    const auto i = static_cast<std::size_t>(at);
    return std::max(gap_[i], long_[i]);
}

double KeyingTrellis::markEnd(int at) const {
    if (at == 0) {
        return 0; // the origin: the end of the last committed mark, or nothing yet
    }
    const auto i = static_cast<std::size_t>(at);
    return std::max(dot_[i], dash_[i]);
}

void KeyingTrellis::step(std::complex<double> sum) {
    const int b = static_cast<int>(prefix_.size());
    prefix_.push_back(prefix_.back() + sum);
    magnitudes_.push_back(magnitudes_.back() + std::sqrt(std::norm(sum)));
    addHint();
    const auto at = static_cast<std::size_t>(b);
    for (auto* scores : {&dot_, &dash_, &gap_, &long_, &tailBest_}) {
        scores->push_back(Unreachable);
    }
    for (auto* from : {&dotFrom_, &dashFrom_, &gapFrom_, &longFrom_, &tailFrom_}) {
        from->push_back(0);
    }
    markCache_.resize(markCache_.size() + markWidth(), std::numeric_limits<float>::quiet_NaN());

    // A mark ending here, after a gap. A mark whose score could not beat the best so far even
    // at its bound is not scored (unless needed later); the likeliest lengths, a dot's and a
    // dash's, go first, so that the bound prunes the most. The cache row for marks ending here
    // was just added, so none is scored yet.
    const int dotLength = static_cast<int>(std::lround(dotSteps_));
    const auto markEnding = [&](int d) {
        const int a = b - d;
        const double before = gapBefore(a);
        if (before <= Unreachable) {
            return;
        }
        const auto k = static_cast<std::size_t>(d);
        const auto beats = [&](double bound) {
            return before + bound + dotPrior_[k] > dot_[at] ||
                   before + bound + dashPrior_[k] > dash_[at];
        };
        if (!beats(quickBound(a, b))) {
            return;
        }
        const MarkTerms terms = markTerms(a, b);
        if (!beats(MarkBound(terms))) {
            return;
        }
        float& cached = markSlot(a, b);
        cached = static_cast<float>(markMixture(terms));
        const double score = cached;
        if (d <= dotMax_ && before + dotPrior_[k] + score > dot_[at]) {
            dot_[at] = before + dotPrior_[k] + score;
            dotFrom_[at] = a;
        }
        if (d >= dashMin_ && before + dashPrior_[k] + score > dash_[at]) {
            dash_[at] = before + dashPrior_[k] + score;
            dashFrom_[at] = a;
        }
    };
    const int last = std::min(markMax_, b);
    for (const int d : {dotLength, 3 * dotLength}) {
        if (d >= markMin_ && d <= last) {
            markEnding(d);
        }
    }
    for (int d = markMin_; d <= last; ++d) {
        if (d != dotLength && d != 3 * dotLength) {
            markEnding(d);
        }
    }
    // An element gap ending here, after a mark (never after the origin: a committed character
    // ends with a longer gap).
    for (int d = gapMin_; d <= std::min(gapMax_, b - 1); ++d) {
        const double score = markEnd(b - d) + gapPrior_[static_cast<std::size_t>(d)];
        if (score > gap_[at]) {
            gap_[at] = score;
            gapFrom_[at] = b - d;
        }
    }
    // A longer gap: the rising part of its prior, then any length beyond.
    for (int d = longMin_; d < std::min(longFlat_, b + 1); ++d) {
        const double score = markEnd(b - d) + longPrior_[static_cast<std::size_t>(d)];
        if (score > long_[at]) {
            long_[at] = score;
            longFrom_[at] = b - d;
        }
    }
    tailBest_[at] = tailBest_[at - 1];
    tailFrom_[at] = tailFrom_[at - 1];
    if (b >= longFlat_ && markEnd(b - longFlat_) > tailBest_[at]) {
        tailBest_[at] = markEnd(b - longFlat_);
        tailFrom_[at] = b - longFlat_;
    }
    if (tailBest_[at] - SegmentCost - CharacterCost > long_[at]) {
        long_[at] = tailBest_[at] - SegmentCost - CharacterCost;
        longFrom_[at] = tailFrom_[at];
    }
    if (originOpen_ && long_[at] < -CharacterCost) {
        long_[at] = -CharacterCost; // nothing yet since a start in the unknown
        longFrom_[at] = 0;
    }

    if (markEnd(b) > markEnd(bestEnd_)) {
        bestEnd_ = b;
    }
    if (!held_ && bestEnd_ > 0 && b - bestEnd_ >= commitSteps_) {
        const double ended = markEnd(bestEnd_);
        if (!markUnderWay(b, ended) && ended >= openElementGap(b)) {
            commit(bestEnd_);
            return;
        }
    }
    if (b >= maxSteps_) {
        // No character gap in all this time: silence since the origin, or no Morse at all.
        // Either way nothing is committed.
        pendingRestart_ = true;
        restartAt_ = std::max(origin_ + static_cast<std::int64_t>(b) * blocksPerStep_ -
                                  static_cast<std::int64_t>(KeepDots * settings_.dotBlocks),
                              origin_);
        restartAfterMark_ = false;
    }
}

bool KeyingTrellis::markUnderWay(int now, double beaten) const {
    // A mark under way since a: whatever it turns out to be, it can still be a dash. Its bound
    // first, as most cannot come near.
    const int flat = static_cast<int>(std::floor(3 * std::exp(Tolerance) * dotSteps_));
    for (int d = 1; d <= std::min(markMax_, now); ++d) {
        const int a = now - d;
        const double before = gapBefore(a);
        const double prior = d <= flat ? 0 : dashPrior_[static_cast<std::size_t>(d)] + SegmentCost;
        if (before <= Unreachable || before + prior + quickBound(a, now) <= beaten) {
            continue;
        }
        const double score = d >= markMin_ ? mark(a, now) : markScore(a, now);
        if (before + score + prior > beaten) {
            return true;
        }
    }
    return false;
}

double KeyingTrellis::openElementGap(int now) const {
    double best = Unreachable;
    const int flat = static_cast<int>(std::floor(std::exp(Tolerance) * dotSteps_));
    for (int d = 1; d <= std::min(gapMax_, now - 1); ++d) {
        const double prior = d <= flat ? 0 : gapPrior_[static_cast<std::size_t>(d)] + SegmentCost;
        best = std::max(best, markEnd(now - d) + prior);
    }
    return best;
}

void KeyingTrellis::commit(int end) {
    // The likeliest path back from the mark that ends at `end`.
    struct Piece {
        int kind; ///< 0 dot, 1 dash, 2 element gap, 3 longer gap
        int from;
        int to;
    };
    std::vector<Piece> path;
    int b = end;
    bool inMark = true;
    for (;;) {
        const auto i = static_cast<std::size_t>(b);
        int from = 0;
        if (inMark) {
            const bool isDash = dash_[i] > dot_[i];
            from = isDash ? dashFrom_[i] : dotFrom_[i];
            path.push_back({isDash ? 1 : 0, from, b});
        } else {
            const bool element = gap_[i] >= long_[i];
            from = element ? gapFrom_[i] : longFrom_[i];
            path.push_back({element ? 2 : 3, from, b});
        }
        if (from == 0) {
            break;
        }
        b = from;
        inMark = !inMark;
    }
    std::reverse(path.begin(), path.end());

    // What follows each boundary, at best, up to the end of the path (max-product backward
    // pass): after a mark that ends there, and after a gap that ends there.
    const auto n = static_cast<std::size_t>(end) + 1;
    std::vector<double> afterMark(n, Unreachable);
    std::vector<double> afterGap(n, Unreachable);
    double tail = Unreachable;
    for (int at = end; at >= 0; --at) {
        double best = Unreachable;
        if (gapBefore(at) > Unreachable) { // otherwise no path has a mark start here
            for (int d = markMin_; d <= std::min(markMax_, end - at); ++d) {
                const auto k = static_cast<std::size_t>(d);
                const double after = afterMark[static_cast<std::size_t>(at + d)];
                const double prior = std::max(dotPrior_[k], dashPrior_[k]);
                if (prior + after + markBound(at, at + d) <= best) {
                    continue;
                }
                best = std::max(best, prior + mark(at, at + d) + after);
            }
        }
        afterGap[static_cast<std::size_t>(at)] = best;
        double after = 0; // the last mark of the path
        for (int d = gapMin_; d <= std::min(gapMax_, end - at); ++d) {
            after = std::max(after, gapPrior_[static_cast<std::size_t>(d)] +
                                        afterGap[static_cast<std::size_t>(at + d)]);
        }
        for (int d = longMin_; d < std::min(longFlat_, end - at + 1); ++d) {
            after = std::max(after, longPrior_[static_cast<std::size_t>(d)] +
                                        afterGap[static_cast<std::size_t>(at + d)]);
        }
        if (at + longFlat_ <= end) {
            tail = std::max(tail, afterGap[static_cast<std::size_t>(at + longFlat_)]);
        }
        afterMark[static_cast<std::size_t>(at)] =
            std::max(after, tail - SegmentCost - CharacterCost);
    }
    const double best = markEnd(end);

    // The best path with a segment of a given kind over boundary m.
    const auto coverMark = [&](bool dash, int m) {
        double most = Unreachable;
        for (int to = m + 1; to <= std::min(end, m + markMax_); ++to) {
            for (int d = std::max(markMin_, to - m); d <= std::min(markMax_, to); ++d) {
                const auto k = static_cast<std::size_t>(d);
                const double prior = dash ? dashPrior_[k] : dotPrior_[k];
                if (prior <= Unreachable) {
                    continue;
                }
                const double around =
                    gapBefore(to - d) + prior + afterMark[static_cast<std::size_t>(to)];
                if (around + markBound(to - d, to) > most) {
                    most = std::max(most, around + mark(to - d, to));
                }
            }
        }
        return most;
    };
    const auto coverGap = [&](int m) {
        double most = Unreachable;
        for (int from = std::max(1, m - gapMax_ + 1); from <= m; ++from) {
            for (int d = std::max(gapMin_, m + 1 - from); d <= std::min(gapMax_, end - from); ++d) {
                most = std::max(most, markEnd(from) + gapPrior_[static_cast<std::size_t>(d)] +
                                          afterGap[static_cast<std::size_t>(from + d)]);
            }
        }
        return most;
    };
    const int reach = longFlat_ + static_cast<int>(4 * dotSteps_);
    // The best path with no mark over boundaries [first, last].
    const auto coverLongs = [&](int first, int last) {
        double most = Unreachable;
        for (int from = std::max(0, first - reach); from <= first; ++from) {
            const double before = markEnd(from);
            most = std::max(most, before); // no mark after it in this stretch
            for (int to = std::max(last + 1, from + longMin_); to <= std::min(end, last + reach);
                 ++to) {
                const int d = to - from;
                const double prior =
                    originOpen_ && from == 0
                        ? -CharacterCost
                        : longPrior_[static_cast<std::size_t>(std::min(d, longFlat_))];
                most = std::max(most, before + prior + afterGap[static_cast<std::size_t>(to)]);
            }
        }
        return most;
    };
    const auto coverLong = [&](int m) { return coverLongs(m, m); };

    // Characters are the marks and element gaps between longer gaps.
    TrellisGroup group;
    int groupFrom = 0;
    int groupTo = 0;
    // The best path with one more mark of a kind just after the character's last mark (ending
    // at `last`), the character going on from there as the path after it does; or just before
    // its first (starting at `first`), after a longer gap.
    const auto markAfter = [&](bool dash, int last) {
        double most = Unreachable;
        for (int g = gapMin_; g <= std::min(gapMax_, end - last - markMin_); ++g) {
            const int a = last + g;
            const double before = markEnd(last) + gapPrior_[static_cast<std::size_t>(g)];
            for (int d = markMin_; d <= std::min(markMax_, end - a); ++d) {
                const auto k = static_cast<std::size_t>(d);
                const double prior = dash ? dashPrior_[k] : dotPrior_[k];
                const double around = before + prior + afterMark[static_cast<std::size_t>(a + d)];
                if (prior > Unreachable && around + markBound(a, a + d) > most) {
                    most = std::max(most, around + mark(a, a + d));
                }
            }
        }
        return most;
    };
    const auto markBefore = [&](bool dash, int first) {
        const double rest = best - gapBefore(first);
        double most = Unreachable;
        for (int g = gapMin_; g <= std::min(gapMax_, first - markMin_); ++g) {
            const int b = first - g;
            for (int d = markMin_; d <= std::min(markMax_, b); ++d) {
                const int a = b - d;
                const double opening =
                    a == 0 ? (originOpen_ ? 0 : Unreachable) : long_[static_cast<std::size_t>(a)];
                const auto k = static_cast<std::size_t>(d);
                const double prior = dash ? dashPrior_[k] : dotPrior_[k];
                const double around =
                    opening + prior + gapPrior_[static_cast<std::size_t>(g)] + rest;
                if (opening > Unreachable && prior > Unreachable &&
                    around + markBound(a, b) > most) {
                    most = std::max(most, around + mark(a, b));
                }
            }
        }
        return most;
    };
    const auto addEdge = [&](TrellisEdit::Kind kind, double alternative) {
        const double cost = std::max(0.0, best - alternative);
        if (cost < EditLimit) {
            group.edits.push_back({kind, 0, cost});
        }
    };
    const auto close = [&] {
        if (!group.elements.empty()) {
            addEdge(TrellisEdit::Kind::AppendDot, markAfter(false, groupTo));
            addEdge(TrellisEdit::Kind::AppendDash, markAfter(true, groupTo));
            addEdge(TrellisEdit::Kind::PrependDot, markBefore(false, groupFrom));
            addEdge(TrellisEdit::Kind::PrependDash, markBefore(true, groupFrom));
            group.absence = std::max(0.0, best - coverLongs(groupFrom, groupTo - 1));
            groups_.push_back(std::move(group));
            group = {};
        }
    };
    const auto addEdit = [&](TrellisEdit::Kind kind, double alternative) {
        const double cost = std::max(0.0, best - alternative);
        if (cost < EditLimit) {
            group.edits.push_back({kind, group.elements.size() - 1, cost});
        }
    };
    for (const Piece& piece : path) {
        if (piece.kind == 3) {
            close();
            continue;
        }
        const int m = piece.from + (piece.to - piece.from) / 2;
        const std::int64_t start = origin_ + static_cast<std::int64_t>(piece.from) * blocksPerStep_;
        const std::int64_t stop = origin_ + static_cast<std::int64_t>(piece.to) * blocksPerStep_;
        if (piece.kind == 2) {
            if (group.elements.empty()) {
                continue; // cannot happen: an element gap follows a mark
            }
            group.elements.push_back({TrellisElement::Kind::ElementGap, start, stop, {0, 0}, 0, 0});
            addEdit(TrellisEdit::Kind::Break, coverLong(m));
            addEdit(TrellisEdit::Kind::Merge, std::max(coverMark(false, m), coverMark(true, m)));
            continue;
        }
        const bool isDash = piece.kind == 1;
        if (group.elements.empty()) {
            groupFrom = piece.from;
        }
        groupTo = piece.to;
        const std::int64_t middle = origin_ + static_cast<std::int64_t>(m) * blocksPerStep_;
        const std::array<double, 3> likelihoods = markLikelihoods(markTerms(piece.from, piece.to));
        group.elements.push_back(
            {isDash ? TrellisElement::Kind::Dash : TrellisElement::Kind::Dot,
             start,
             stop,
             prefix_[static_cast<std::size_t>(piece.to)] -
                 prefix_[static_cast<std::size_t>(piece.from)],
             static_cast<double>(middle),
             referenceAt(middle),
             {static_cast<float>(likelihoods[0]), static_cast<float>(likelihoods[1]),
              static_cast<float>(likelihoods[2])}});
        addEdit(TrellisEdit::Kind::Flip, coverMark(!isDash, m));
        if (isDash) {
            addEdit(TrellisEdit::Kind::Split, coverGap(m));
        } else {
            addEdit(TrellisEdit::Kind::Drop, coverLong(m));
        }
    }
    close();

    pendingRestart_ = true;
    restartAt_ = origin_ + static_cast<std::int64_t>(end) * blocksPerStep_;
    restartAfterMark_ = true;
}

} // namespace quorvel::cw::detail
