#include "morse_decoder.h"

#include "character_readings.h"
#include "fft_power.h"
#include "keying_speed.h"
#include "low_pass.h"
#include "mark_trackers.h"
#include "morse_code.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <limits>
#include <numbers>
#include <utility>

namespace quorvel::cw {

namespace {

// The signal path: the input is low-pass filtered and decimated to about 8 kHz (the tone
// lies below 3 kHz); a spectrum row every 1/32 s finds the tone and the noise level; the tone
// is mixed to 0 Hz and summed over 2 ms blocks. A sliding sum over about one dot of those
// drives the frequency-locked loop; the blocks themselves go to a sequence detector that
// scores whole marks and gaps (keying_trellis.h).

constexpr double DecimatedRateTarget = 8000;
constexpr float MaxSample = 16;
constexpr double PassbandEdgeHz = 3100;
constexpr double BasebandRateTarget = 500;
constexpr double SpectrumBinTargetHz = 8;
constexpr double RowsPerSecond = 32;

/// Spectrum averages: the acquisition average over about 0.75 s, the noise level over 0.5 s.
constexpr double PeakAverageRows = 24;
constexpr double NoiseAverageRows = 16;
/// A tone is taken when its average power stands this far above the noise in its bin, and let
/// go when it stays below the lower ratio for a while. On noise alone the strongest of some
/// 350 averaged bins exceeds 4 about once in a hundred hours.
constexpr double AcquireRatio = 4;
constexpr double HoldRatio = 2;
constexpr double LoseSeconds = 1.5;
/// The tone must stand out this long before decoding starts, so that the audio kept since it
/// began holds enough marks for a first speed estimate (and a passing noise peak none).
constexpr double AcquireSeconds = 1.2;
/// While searching, each row's peak is looked for this many bins either side of the average's:
/// 30 Hz/s moves a tone about 40 Hz in the time it takes to be found.
constexpr int TrackBins = 8;
constexpr double MaxDriftHzPerSecond = 60;
/// A weak tone's rows scatter by a bin or so, which over the second or two they span can fake a
/// drift of a few hertz a second; less than this is left for the loop to find.
constexpr double MinDriftHzPerSecond = 8;
/// A stronger tone elsewhere takes over after this long.
constexpr double MoveSeconds = 1.5;
/// Audio kept to decode again from the tone's start once it has been found.
constexpr double LookbackSeconds = 2;

/// Silence this long is given out as a word gap at once, without waiting for the next mark.
constexpr double PauseSeconds = 2;
/// In a pause the detector's idea of the level is brought up to date this often (blocks).
constexpr std::int64_t PauseUpdateBlocks = 64;

/// Frequency-locked loop: a second-order loop (natural frequency 0.4 Hz, damping 0.8) on the
/// phase advance of the sliding sum over one filter length, weighted by its power so that gaps
/// between marks hardly move it. It follows a linear drift without a lasting offset; the
/// phase it leaves in the blocks is followed from decided marks.
constexpr double LoopNaturalRadPerSecond = 2 * std::numbers::pi * 0.4;
constexpr double LoopDamping = 0.8;

constexpr double InitialDot = DotSeconds(20);
/// Once decoding, the speed estimate moves this share of the way to each new fit, so that one
/// odd mark entering its history cannot jump it.
constexpr double DotFollow = 0.3;
/// Gaps longer than a character gap that are kept to tell character gaps from word gaps.
constexpr std::size_t LongGapHistory = 16;
/// How the marks' level may move: a random walk of its logarithm (nepers^2 a second) and of
/// the rate it changes at ((nepers a second)^2 a second), what fading of 10 dB over a few
/// seconds gives; and how far the first level may be off (nepers).
constexpr double LevelWander = 0.02;
constexpr double LevelRateWander = 0.5;
constexpr double FirstLevelSpread = 0.25;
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
/// The tracker sets the tuning once it knows the frequency to this (Hz, a standard deviation).
constexpr double SteerRateHz = 0.2;
constexpr double DriftErrorHz = 5;
/// Until a first speed fits, the blocks since the tone began (at most the last MaxWaitSeconds)
/// are fitted this often.
constexpr double FitEverySeconds = 0.25;
constexpr double MaxWaitSeconds = 6;

double Interpolate(double a, double b, double c) {
    // Vertex of the parabola through (-1, a), (0, b), (1, c).
    const double denominator = a - 2 * b + c;
    return denominator == 0 ? 0 : std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
}

/// Why a sample rate is refused ("sample rate 4000 Hz is not supported (...)"), or an empty
/// text when the decoder accepts it.
std::string SampleRateProblem(double sampleRate) {
    if (sampleRate >= MorseDecoder::MinSampleRate && sampleRate <= MorseDecoder::MaxSampleRate) {
        return {};
    }
    return "sample rate " + std::to_string(std::lround(sampleRate)) +
           " Hz is not supported (8000 to 192000 Hz)";
}

} // namespace

struct MorseDecoder::Impl {
    explicit Impl(double rate);
    ~Impl();

    void push(std::span<const float> samples);
    void finish();
    void processDecimated(float x);
    void spectrumRow();
    void lock(double hz, std::int64_t from, double drift = 0);
    struct TonePath {
        double startHz;
        double driftHzPerSecond;
    };
    TonePath fitDrift(double hz, std::int64_t from) const;
    void unlock();
    /// Corrects the tone's frequency from the audio kept since `from`.
    void refineTone(std::int64_t from);
    void mix(float x);
    /// A tuned block and the oscillator's phase at its end.
    void basebandSample(std::complex<double> z, double reference);
    void trackFrequency(std::complex<double> now, std::complex<double> before);
    /// The characters the trellis committed: events, level, speed.
    void characters();
    /// What the detector should expect from block `at` on.
    detail::KeyingTrellis::Settings trellisSettings(double at) const;
    void setFilterLength(int length);
    /// Tunes to the frequency and drift the phase tracker has found, when it is sure of them.
    void steerTuning();
    double wordBreak() const;
    /// Starts the detector once a speed fits the blocks since the tone began.
    void startDecoding();
    void adoptSpeed(const detail::KeyingFit& fit);
    void checkSpeed();

    double decimatedTime(std::int64_t index) const {
        return (static_cast<double>(index) * decimation + (decimation - 1) - filterDelay) /
               inputRate;
    }
    double baseband(double seconds) const { return seconds * basebandRate; }
    double filterSeconds() const { return filterLength / basebandRate; }
    /// E|n|^2 of the noise in one block.
    double blockNoise() const { return std::max(noiseVariance, 1e-30) * blockLength; }
    double noiseAmplitude() const { return std::sqrt(blockNoise() * filterLength); }
    /// The sliding sum's length for this dot length (seconds).
    int filterLengthFor(double dot) const {
        return static_cast<int>(std::lround(detail::FilterDots * dot * basebandRate));
    }
    /// The tuning oscillator's turn a decimated sample, to mix a tone at `hz` down to 0 Hz.
    std::complex<double> tuningStep(double hz) const {
        return std::polar(1.0, -2 * std::numbers::pi * hz / decimatedRate);
    }
    /// The sum of the `length` history entries up to the one at `newest`.
    std::complex<double> sumOfLast(std::size_t newest, std::size_t length) const {
        std::complex<double> total{0, 0};
        for (std::size_t i = 0; i < length; ++i) {
            total += history[(newest + HistorySize - i) % HistorySize];
        }
        return total;
    }
    /// The level of the sliding sum during key-down.
    double markLevel() const { return amplitude * filterLength; }
    double blockTime(std::int64_t block) const {
        return decimatedTime(basebandOrigin + block * blockLength);
    }

    // Rates and the decimator.
    double inputRate;
    int decimation;
    double decimatedRate;
    double filterDelay = 0; ///< input samples
    firdecim_rrrf decimator = nullptr;
    std::vector<float> pending;   ///< input samples short of a whole decimation block
    std::vector<float> decimated; ///< scratch

    // Spectrum and tone search.
    detail::FftPower spectrum;
    int hop;
    double binHz;
    int lowBin;
    int highBin;
    int shownBins;
    std::vector<float> frame; ///< ring of the last spectrum.size() decimated samples
    std::vector<float> ordered;
    std::vector<float> power;
    std::vector<float> scratch;
    std::vector<double> peakAverage;
    double noiseBin = 0; ///< average power of a noise-only bin
    int rows = 0;
    int sinceRow = 0;
    int weakRows = 0;
    int acquireRows = 0;
    struct TonePoint {
        double time;
        double hz;
        double weight;
    };
    std::array<TonePoint, 64> tonePath{}; ///< each row's peak while searching
    int moveRows = 0;
    std::size_t keptRows = 0;
    std::deque<SpectrumRow> spectrumRows;

    // Lookback.
    std::vector<float> lookback;
    std::int64_t count = 0;       ///< decimated samples so far
    std::int64_t replayFloor = 0; ///< never decode a sample twice

    // Tone.
    bool locked = false;
    bool byHand = false;
    double toneHz = 0;
    double handHz = 0;
    double driftHzPerSecond = 0;
    std::complex<double> phasor{1, 0};
    std::complex<double> step{1, 0};
    std::complex<double> block{0, 0};
    int blockLength;
    int inBlock = 0;
    double basebandRate;
    std::int64_t basebandOrigin = 0; ///< decimated index of the first baseband block
    std::int64_t basebandCount = 0;
    double noiseVariance = 0; ///< of one decimated noise sample, from the spectrum

    // Matched filter.
    static constexpr std::size_t HistorySize = 256;
    std::array<std::complex<double>, HistorySize> history{};
    std::array<std::complex<double>, HistorySize> sums{};
    std::complex<double> sum{0, 0};
    int filterLength;

    // Keying.
    detail::DotEstimator dots{InitialDot, DotFollow};
    detail::KeyingTrellis trellis;
    detail::PhaseTracker phase;
    bool trellisStarted = false;
    bool replaying = false;  ///< the kept audio is being decoded again
    bool speedClear = false; ///< some fit has shown the speed clearly
    /// The blocks since the speed was last checked, and the oscillator's phase after each.
    std::vector<std::complex<double>> recent;
    std::vector<double> recentReferences;
    detail::LevelTracker level;
    double amplitude = 0;  ///< |block| during key-down as last expected; 0 before any
    double blockPower = 0; ///< E|block|^2 lately
    double keyedShare = FirstKeyedShare;
    std::int64_t previousEnd = 0; ///< of the last character, for the share keyed
    double lastMarkEnd = -1;
    bool lastReadable = false;  ///< the last character was given out
    std::int64_t lastBlock = 0; ///< where the last character ended
    /// Seconds: where the audio ends, while finish lets the last of it through.
    double audioEnd = std::numeric_limits<double>::infinity();
    /// Recent gaps longer than two dots: the lower ones are character gaps (stretched when
    /// sent with Farnsworth spacing), the higher ones word gaps.
    std::array<double, LongGapHistory> longGaps{};
    std::size_t longGapCount = 0;
    bool pauseReported = false;
    std::vector<MorseEvent> events;
};

MorseDecoder::Impl::Impl(double rate)
    : inputRate(rate),
      decimation(std::max(1, static_cast<int>(std::floor(rate / DecimatedRateTarget)))),
      decimatedRate(rate / decimation),
      spectrum(
          1 << static_cast<int>(std::ceil(std::log2(rate / decimation / SpectrumBinTargetHz)))),
      hop(static_cast<int>(std::lround(decimatedRate / RowsPerSecond))),
      binHz(decimatedRate / spectrum.size()),
      lowBin(static_cast<int>(std::floor(MorseDecoder::MinToneHz / binHz))),
      highBin(static_cast<int>(std::ceil(MorseDecoder::MaxToneHz / binHz))), shownBins(highBin + 1),
      frame(static_cast<std::size_t>(spectrum.size())),
      ordered(static_cast<std::size_t>(spectrum.size())),
      power(static_cast<std::size_t>(highBin + 3)), peakAverage(power.size()),
      lookback(std::bit_ceil(static_cast<std::size_t>(LookbackSeconds * decimatedRate))),
      blockLength(static_cast<int>(std::lround(decimatedRate / BasebandRateTarget))),
      basebandRate(decimatedRate / blockLength), filterLength(filterLengthFor(InitialDot)),
      phase(PhaseWander / basebandRate,
            std::pow(2 * std::numbers::pi / (basebandRate * basebandRate), 2) * DriftWander /
                basebandRate),
      level(LevelWander / basebandRate, LevelRateWander / std::pow(basebandRate, 3)) {
    if (decimation > 1) {
        // Pass 0-3100 Hz; everything that would fold back below 3100 Hz is stopped.
        const double transition = (decimatedRate - 2 * PassbandEdgeHz) / inputRate;
        const unsigned length = detail::LowPassLength(transition);
        const std::vector<double> unit = detail::UnitGainLowPass(length, 0.5 / decimation);
        std::vector<float> taps(length);
        for (unsigned i = 0; i < length; ++i) {
            taps[i] = static_cast<float>(unit[i]);
        }
        decimator = firdecim_rrrf_create(static_cast<unsigned>(decimation), taps.data(), length);
        filterDelay = (length - 1) / 2.0;
    }
}

MorseDecoder::Impl::~Impl() {
    if (decimator != nullptr) {
        firdecim_rrrf_destroy(decimator);
    }
}

void MorseDecoder::Impl::push(std::span<const float> samples) {
    if (decimator == nullptr) {
        for (float x : samples) {
            processDecimated(x);
        }
        return;
    }
    const auto d = static_cast<std::size_t>(decimation);
    // Finish a block started by the previous push.
    if (!pending.empty()) {
        const std::size_t take = std::min(d - pending.size(), samples.size());
        pending.insert(pending.end(), samples.begin(), samples.begin() + take);
        samples = samples.subspan(take);
        if (pending.size() < d) {
            return;
        }
        float y = 0;
        firdecim_rrrf_execute(decimator, pending.data(), &y);
        processDecimated(y);
        pending.clear();
    }
    constexpr std::size_t Chunk = 4096;
    while (samples.size() >= d) {
        const std::size_t blocks = std::min(samples.size() / d, Chunk);
        decimated.resize(blocks);
        // liquid-dsp takes a non-const pointer but only reads the input.
        firdecim_rrrf_execute_block(decimator, const_cast<float*>(samples.data()),
                                    static_cast<unsigned>(blocks), decimated.data());
        for (float y : decimated) {
            processDecimated(y);
        }
        samples = samples.subspan(blocks * d);
    }
    pending.assign(samples.begin(), samples.end());
}

void MorseDecoder::Impl::processDecimated(float x) {
    // Audio is within full scale; anything wild (a float file's NaN or 1e30) would poison the
    // averages for good.
    x = std::isfinite(x) ? std::clamp(x, -MaxSample, MaxSample) : 0.0f;
    if (locked) {
        mix(x);
    }
    const auto at = static_cast<std::size_t>(count) & (lookback.size() - 1);
    lookback[at] = x;
    frame[static_cast<std::size_t>(count) % frame.size()] = x;
    ++count;
    if (++sinceRow == hop) {
        sinceRow = 0;
        spectrumRow();
    }
}

void MorseDecoder::Impl::spectrumRow() {
    const std::size_t n = frame.size();
    const std::size_t oldest = static_cast<std::size_t>(count) % n;
    for (std::size_t i = 0; i < n; ++i) {
        ordered[i] = frame[(oldest + i) % n];
    }
    spectrum.compute(ordered, power);
    ++rows;
    if (count < static_cast<std::int64_t>(n)) {
        return; // the frame is not full yet
    }

    // The noise level: the median bin of the search band, which a few tones cannot move. For
    // noise the power of a bin is exponential, whose median is ln 2 times its mean.
    scratch.assign(power.begin() + lowBin, power.begin() + highBin + 1);
    std::nth_element(scratch.begin(), scratch.begin() + scratch.size() / 2, scratch.end());
    const double rowNoise = scratch[scratch.size() / 2] / std::numbers::ln2;
    noiseBin = noiseBin == 0 ? rowNoise : noiseBin + (rowNoise - noiseBin) / NoiseAverageRows;
    noiseVariance = noiseBin / spectrum.windowEnergy();
    for (std::size_t k = 0; k < power.size(); ++k) {
        peakAverage[k] += (power[k] - peakAverage[k]) / PeakAverageRows;
    }

    if (keptRows > 0) {
        SpectrumRow row;
        row.time = decimatedTime(count - static_cast<std::int64_t>(n) / 2);
        row.binHz = binHz;
        row.power.resize(static_cast<std::size_t>(shownBins));
        // A full-scale sine has |X|^2 = (N/4)^2 with the Hann window.
        const double fullScale = std::pow(spectrum.size() / 4.0, 2);
        for (int k = 0; k < shownBins; ++k) {
            row.power[static_cast<std::size_t>(k)] = static_cast<float>(
                10 * std::log10(std::max<double>(power[static_cast<std::size_t>(k)], 1e-20) /
                                fullScale));
        }
        spectrumRows.push_back(std::move(row));
        while (spectrumRows.size() > keptRows) {
            spectrumRows.pop_front();
        }
    }

    if (rows < PeakAverageRows / 2) {
        return;
    }
    int peak = lowBin;
    for (int k = lowBin; k <= highBin; ++k) {
        if (peakAverage[static_cast<std::size_t>(k)] >
            peakAverage[static_cast<std::size_t>(peak)]) {
            peak = k;
        }
    }
    const auto level = [this](int k) { return peakAverage[static_cast<std::size_t>(k)]; };
    const double peakHz =
        (peak + Interpolate(std::log(level(peak - 1) + 1e-30), std::log(level(peak) + 1e-30),
                            std::log(level(peak + 1) + 1e-30))) *
        binHz;
    const double peakRatio = level(peak) / noiseBin;
    const std::int64_t from =
        std::max(count - static_cast<std::int64_t>(lookback.size()), replayFloor);
    if (!locked) {
        if (byHand) {
            lock(handHz, count);
            return;
        }
        // This row's own peak near the average one: the path of a drifting tone.
        int rowPeak = peak;
        for (int k = std::max(lowBin, peak - TrackBins); k <= std::min(highBin, peak + TrackBins);
             ++k) {
            if (power[static_cast<std::size_t>(k)] > power[static_cast<std::size_t>(rowPeak)]) {
                rowPeak = k;
            }
        }
        const auto row = [this](int k) {
            return std::log(power[static_cast<std::size_t>(k)] + 1e-30);
        };
        tonePath[static_cast<std::size_t>(rows) % tonePath.size()] = {
            decimatedTime(count),
            (rowPeak + Interpolate(row(rowPeak - 1), row(rowPeak), row(rowPeak + 1))) * binHz,
            power[static_cast<std::size_t>(rowPeak)]};
        if (peakRatio <= AcquireRatio) {
            acquireRows = 0;
        } else if (++acquireRows > AcquireSeconds * RowsPerSecond) {
            const TonePath path = fitDrift(peakHz, from);
            lock(path.startHz, from, path.driftHzPerSecond);
        }
        return;
    }
    const int toneBin = static_cast<int>(std::lround(toneHz / binHz));
    double toneLevel = 0;
    for (int k = std::max(toneBin - 1, 0); k <= std::min(toneBin + 1, highBin + 1); ++k) {
        toneLevel = std::max(toneLevel, level(k));
    }
    weakRows = toneLevel < HoldRatio * noiseBin ? weakRows + 1 : 0;
    if (!byHand && std::abs(peak - toneBin) > 3 && level(peak) > 2 * toneLevel &&
        peakRatio > AcquireRatio) {
        if (++moveRows > MoveSeconds * RowsPerSecond) {
            unlock();
            lock(peakHz, count);
        }
    } else {
        moveRows = 0;
    }
    if (weakRows > LoseSeconds * RowsPerSecond) {
        unlock();
    }
}

void MorseDecoder::Impl::lock(double hz, std::int64_t from, double drift) {
    locked = true;
    acquireRows = 0;
    toneHz = hz;
    driftHzPerSecond = drift;
    amplitude = 0;
    filterLength = filterLengthFor(InitialDot);
    refineTone(from);
    weakRows = 0;
    moveRows = 0;
    phasor = {1, 0};
    step = tuningStep(toneHz);
    block = {0, 0};
    inBlock = 0;
    basebandOrigin = from;
    basebandCount = 0;
    history.fill({0, 0});
    sums.fill({0, 0});
    sum = {0, 0};
    dots = detail::DotEstimator(InitialDot, DotFollow);
    phase.reset();
    keyedShare = FirstKeyedShare;
    trellisStarted = false;
    recent.clear();
    recentReferences.clear();
    lastMarkEnd = -1;
    lastReadable = false;
    pauseReported = true;
    replaying = true;
    for (std::int64_t i = from; i < count; ++i) {
        mix(lookback[static_cast<std::size_t>(i) & (lookback.size() - 1)]);
    }
    replaying = false;
}

MorseDecoder::Impl::TonePath MorseDecoder::Impl::fitDrift(double hz, std::int64_t from) const {
    // A drifting tone was found where it is now, but the kept audio starts where it was: a
    // straight line through the rows' peaks, weighted by their power, says where that was.
    const double start = decimatedTime(from);
    const double now = decimatedTime(count);
    double sw = 0;
    double st = 0;
    double sf = 0;
    double stt = 0;
    double stf = 0;
    for (const TonePoint& point : tonePath) {
        if (point.weight <= 0 || point.time < start ||
            std::abs(point.hz - hz) > TrackBins * binHz) {
            continue;
        }
        const double t = point.time - now;
        sw += point.weight;
        st += point.weight * t;
        sf += point.weight * point.hz;
        stt += point.weight * t * t;
        stf += point.weight * t * point.hz;
    }
    const double spread = sw * stt - st * st;
    if (sw <= 0 || spread <= 1e-9 * sw * sw) {
        return {hz, 0};
    }
    const double slope =
        std::clamp((sw * stf - st * sf) / spread, -MaxDriftHzPerSecond, MaxDriftHzPerSecond);
    if (std::abs(slope) < MinDriftHzPerSecond) {
        return {sf / sw, 0}; // no drift the rows can tell from their scatter: the mean
    }
    const double atNow = (sf - slope * st) / sw;
    return {atNow + slope * (start - now), slope};
}

void MorseDecoder::Impl::unlock() {
    if (trellisStarted) {
        trellis.flush();
        characters();
    }
    locked = false;
    replayFloor = count;
    tonePath.fill({});
}

void MorseDecoder::Impl::refineTone(std::int64_t from) {
    // The spectrum places the tone within a hertz or two; over a dash that turns the phase
    // enough to blur it. The kept audio, mixed down, says the rest: the phase of the blocks
    // advances by the remaining offset, most clearly where the tone is keyed (a shorter lag
    // first, to see a larger offset without ambiguity).
    const double blockSeconds = blockLength / decimatedRate;
    std::vector<std::complex<double>> blocks;
    for (const double lagSeconds : {0.016, 0.08}) {
        blocks.clear();
        std::complex<double> oscillator{1, 0};
        std::complex<double> sumOfBlock{0, 0};
        double hz = toneHz;
        std::complex<double> rotation = tuningStep(hz);
        int inThisBlock = 0;
        for (std::int64_t i = from; i < count; ++i) {
            sumOfBlock +=
                static_cast<double>(lookback[static_cast<std::size_t>(i) & (lookback.size() - 1)]) *
                oscillator;
            oscillator *= rotation;
            if (++inThisBlock == blockLength) {
                inThisBlock = 0;
                blocks.push_back(std::exchange(sumOfBlock, {0, 0}));
                hz += driftHzPerSecond * blockSeconds;
                rotation = tuningStep(hz);
            }
        }
        const auto lag = static_cast<std::size_t>(std::lround(lagSeconds / blockSeconds));
        std::complex<double> advance{0, 0};
        for (std::size_t i = 0; i + lag < blocks.size(); ++i) {
            advance += blocks[i + lag] * std::conj(blocks[i]);
        }
        if (std::abs(advance) > 0) {
            toneHz += std::arg(advance) /
                      (2 * std::numbers::pi * static_cast<double>(lag) * blockSeconds);
        }
    }
    // A first level for the loop's weights, until the speed fit gives a better one: the
    // loudest stretches of about a dot.
    std::vector<double> levels;
    std::complex<double> running{0, 0};
    const auto window = static_cast<std::size_t>(filterLength);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        running += blocks[i] - (i >= window ? blocks[i - window] : 0.0);
        if (i + 1 >= window) {
            levels.push_back(std::abs(running));
        }
    }
    if (!levels.empty()) {
        const auto high = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 19 / 20);
        std::nth_element(levels.begin(), high, levels.end());
        amplitude = *high / static_cast<double>(window);
    }
}

void MorseDecoder::Impl::mix(float x) {
    block += static_cast<double>(x) * phasor;
    phasor *= step;
    if (++inBlock == blockLength) {
        inBlock = 0;
        phasor /= std::sqrt(std::norm(phasor)); // keep the oscillator on the unit circle
        basebandSample(block, -std::arg(phasor));
        block = {0, 0};
    }
}

void MorseDecoder::Impl::basebandSample(std::complex<double> z, double reference) {
    const auto at = static_cast<std::size_t>(basebandCount) % HistorySize;
    const auto length = static_cast<std::size_t>(filterLength);
    sum += z - history[(at + HistorySize - length) % HistorySize];
    history[at] = z;
    if (basebandCount % 4096 == 0) {
        // Recompute the running sum now and then so that rounding cannot build up.
        sum = sumOfLast(at, length);
    }
    sums[at] = sum;
    const std::size_t lag = std::max<std::size_t>(2, length);
    if (static_cast<std::size_t>(basebandCount) >= lag) {
        trackFrequency(sum, sums[(at + HistorySize - lag) % HistorySize]);
    }
    ++basebandCount;
    if (noiseVariance == 0) {
        return; // no noise level yet: a tone set by hand before the first spectrum row
    }
    recent.push_back(z);
    recentReferences.push_back(reference);
    blockPower += (std::norm(z) - blockPower) / (PowerSeconds * basebandRate);
    if (!trellisStarted) {
        startDecoding();
        return;
    }
    if (trellis.push(z, reference)) {
        characters();
    }
    const bool unsure =
        !speedClear && static_cast<double>(recent.size()) >= MaxWaitSeconds * basebandRate / 2 &&
        recent.size() % static_cast<std::size_t>(FitEverySeconds * basebandRate) == 0;
    if (unsure) {
        checkSpeed(); // sooner while nothing is given out for want of a clear speed
    }
    if (static_cast<double>(recent.size()) >= CheckSeconds * basebandRate) {
        if (!trellis.idle()) {
            checkSpeed();
        }
        recent.clear();
        recentReferences.clear();
    }
    if (trellis.idle() && lastMarkEnd >= 0) {
        const double now = blockTime(basebandCount);
        if (basebandCount % PauseUpdateBlocks == 0) {
            // In a pause the level grows less certain: a signal that comes back weaker or
            // stronger is still taken for marks.
            trellis.setSettings(trellisSettings(static_cast<double>(basebandCount)));
        }
        if (!pauseReported && lastReadable && now - lastMarkEnd > PauseSeconds) {
            // A pause is a word gap at once; a shorter one is judged when the next character
            // comes.
            events.push_back({MorseEvent::Kind::WordGap, lastMarkEnd, now, {}, 0, toneHz});
            pauseReported = true;
        }
    }
}

void MorseDecoder::Impl::trackFrequency(std::complex<double> now, std::complex<double> before) {
    const double reference =
        amplitude > 0 ? markLevel() : detail::NoiseFloorFactor * noiseAmplitude();
    const double weight =
        std::min(std::sqrt(std::norm(now) * std::norm(before)) / (reference * reference), 1.5);
    const double lagSeconds = std::max(2, filterLength) / basebandRate;
    const double errorHz = std::arg(now * std::conj(before)) / (2 * std::numbers::pi * lagSeconds);
    const double dt = 1 / basebandRate;
    const double k1 = 2 * LoopDamping * LoopNaturalRadPerSecond * dt;
    const double k2 = LoopNaturalRadPerSecond * LoopNaturalRadPerSecond * dt;
    driftHzPerSecond += k2 * weight * errorHz;
    toneHz += k1 * weight * errorHz + driftHzPerSecond * dt;
    toneHz = std::clamp(toneHz, MorseDecoder::MinToneHz - 50, MorseDecoder::MaxToneHz + 50);
    step = tuningStep(toneHz);
}

void MorseDecoder::Impl::steerTuning() {
    // Once the decided marks pin the tone's frequency down better than the loop can, the
    // tuning is set to them after each character: the loop's own wander would turn a long
    // mark's phase enough to blur it. Changes come between characters, where the detector
    // starts again anyway; the loop goes on following from there.
    const detail::KeyingTrellis::Phase& p = phase.phase();
    const double perHz = 2 * std::numbers::pi / basebandRate;
    if (!p.known || p.covariance[1][1] >= std::pow(perHz * SteerRateHz, 2)) {
        return;
    }
    const double dt = static_cast<double>(basebandCount) - p.time;
    toneHz = (p.state[1] + dt * p.state[2]) / perHz;
    driftHzPerSecond = p.state[2] * basebandRate / perHz;
    step = tuningStep(toneHz);
}

detail::KeyingTrellis::Settings MorseDecoder::Impl::trellisSettings(double at) const {
    return {dots.dot() * basebandRate, level.at(at), level.spreadAt(at), blockNoise(),
            phase.phase()};
}

void MorseDecoder::Impl::characters() {
    const double noise = blockNoise();
    for (const detail::TrellisGroup& group : trellis.takeGroups()) {
        if (group.absence < MinimumAbsence) {
            continue; // as likely nothing as a character: noise, or a fade too deep to read
        }
        if (blockTime(group.elements.back().end) > audioEnd - CutDots * dots.dot()) {
            continue; // its last mark runs into the end of the audio: a character cut short
        }
        const double start = blockTime(group.elements.front().start);
        const double end = blockTime(group.elements.back().end);
        const auto cost = [&group](std::size_t element) {
            double cheapest = std::numeric_limits<double>::infinity();
            for (const detail::TrellisEdit& edit : group.edits) {
                if (edit.element == element) {
                    cheapest = std::min(cheapest, edit.cost);
                }
            }
            return cheapest;
        };
        for (std::size_t i = 0; i < group.elements.size(); ++i) {
            const detail::TrellisElement& element = group.elements[i];
            const double seconds = static_cast<double>(element.blocks()) / basebandRate;
            const bool clean = cost(i) >= CleanCost;
            if (!element.mark()) {
                if (clean) {
                    dots.addGap(seconds);
                }
                continue;
            }
            if (!phase.phase().known) {
                // Radians a block and a block squared, as the tuning has the tone now, taken
                // back along the drift to this mark (decided a while ago when held back).
                const double perHz = 2 * std::numbers::pi / basebandRate;
                const double perHzPerSecond = perHz / basebandRate;
                const double ago =
                    (static_cast<double>(basebandCount) - element.middle) / basebandRate;
                phase.expect(perHz * (toneHz - driftHzPerSecond * ago),
                             std::pow(perHz * TuningErrorHz, 2), perHzPerSecond * driftHzPerSecond,
                             std::pow(perHzPerSecond * DriftErrorHz, 2));
            }
            phase.addMark(element, noise);
            level.addMark(element, noise);
            if (clean) {
                dots.addMark(seconds);
            }
        }
        amplitude = level.at(static_cast<double>(group.elements.back().end));
        // Given out only while the power of all blocks lately, less the noise's, over the
        // share of time keyed, stands clear of the noise: the decided marks' own level would be
        // flattered by noise that the detector took for marks. Too weak otherwise: noise would
        // decide most of the text.
        double keyed = 0;
        for (const detail::TrellisElement& element : group.elements) {
            keyed += element.mark() ? static_cast<double>(element.blocks()) : 0;
        }
        const auto span = static_cast<double>(group.elements.back().end - previousEnd);
        previousEnd = group.elements.back().end;
        keyedShare += std::min(1.0, span / (PowerSeconds * basebandRate)) *
                      (keyed / std::max(span, keyed) - keyedShare);
        const double keyDown =
            std::max(blockPower - noise, 0.0) / std::max(keyedShare, MinimumKeyedShare);
        const bool readable =
            speedClear && std::sqrt(keyDown * filterLength / noise) >= MinimumLevel;
        if (lastMarkEnd >= 0 && !pauseReported) {
            const double gap = start - lastMarkEnd;
            dots.addGap(gap);
            longGaps[longGapCount++ % LongGapHistory] = gap;
            // Judged with this gap among the long ones, so that the first gaps of Farnsworth
            // spacing are not taken for word gaps.
            if (readable && lastReadable && gap > wordBreak()) {
                events.push_back({MorseEvent::Kind::WordGap, lastMarkEnd, start, {}, 0, toneHz});
            }
        }
        pauseReported = false;
        lastMarkEnd = end;
        lastBlock = group.elements.back().end;
        lastReadable = readable;
        if (readable) {
            events.push_back(
                {MorseEvent::Kind::Character, start, end, detail::ReadCharacter(group), 0, toneHz});
        }
    }
    const int wanted = filterLengthFor(dots.dot());
    if (std::abs(wanted - filterLength) > std::max(1, filterLength / 10)) {
        setFilterLength(wanted);
    }
    steerTuning();
    // From the end of the last character on, where the detector starts again.
    trellis.setSettings(trellisSettings(static_cast<double>(lastBlock)));
}

double MorseDecoder::Impl::wordBreak() const {
    // Between a character gap (3 dots) and a word gap (7), whatever stretch Farnsworth spacing
    // gives both: beacon words are short, so a good third of the long gaps are word gaps.
    double characterGap = CharacterGapUnits * dots.dot();
    const std::size_t count = std::min(longGapCount, LongGapHistory);
    if (count >= 1) {
        std::array<double, LongGapHistory> sorted = longGaps;
        std::nth_element(sorted.begin(), sorted.begin() + count / 3, sorted.begin() + count);
        characterGap = std::max(characterGap, sorted[count / 3]);
    }
    return std::max(5 * dots.dot(), characterGap * 5 / 3);
}

void MorseDecoder::Impl::startDecoding() {
    // Decoding waits for a speed that fits what has been heard since the tone began (the kept
    // audio first): at a wrong speed the detector would read dots as dashes consistently and
    // never learn better. Then everything held back is decoded. After a while it starts with
    // the best fit, but gives nothing out until a later check finds a clear one: keying too
    // weak to show its speed is too weak to read.
    const bool late = static_cast<double>(recent.size()) >= MaxWaitSeconds * basebandRate;
    if (replaying ||
        (recent.size() % static_cast<std::size_t>(FitEverySeconds * basebandRate) != 0 && !late)) {
        return;
    }
    const double noise = blockNoise();
    const detail::KeyingFit fit = detail::FitKeying(recent, basebandRate, noise);
    if (!fit.clear && !late) {
        return;
    }
    if (fit.dot > 0) {
        adoptSpeed(fit);
        amplitude = fit.amplitude;
    }
    speedClear = fit.clear;
    const std::int64_t first = basebandCount - static_cast<std::int64_t>(recent.size());
    level.reset(amplitude, FirstLevelSpread, static_cast<double>(first));
    lastBlock = first;
    previousEnd = first;
    blockPower = 0;
    for (const std::complex<double>& z : recent) {
        blockPower += std::norm(z) / static_cast<double>(recent.size());
    }
    trellis.start(first, trellisSettings(static_cast<double>(first)));
    trellisStarted = true;
    for (std::size_t i = 0; i < recent.size(); ++i) {
        if (trellis.push(recent[i], recentReferences[i])) {
            characters();
        }
    }
}

void MorseDecoder::Impl::adoptSpeed(const detail::KeyingFit& fit) {
    dots = detail::DotEstimator(fit.dot, DotFollow);
    longGapCount = 0;
    for (const double gap : fit.longGaps) {
        longGaps[longGapCount++ % LongGapHistory] = gap;
    }
    setFilterLength(filterLengthFor(dots.dot()));
    if (trellisStarted) {
        trellis.setSettings(trellisSettings(static_cast<double>(basebandCount)));
    }
}

void MorseDecoder::Impl::checkSpeed() {
    // Now and then the recent blocks are fitted afresh: the speed learned from decided
    // characters cannot leave a wrong start on its own (dots read as dashes stay consistent).
    const double noise = blockNoise();
    const std::span<const std::complex<double>> blocks(recent);
    const detail::KeyingFit fit = detail::FitKeying(blocks, basebandRate, noise);
    if (!fit.clear) {
        return;
    }
    if (!speedClear) {
        speedClear = true;
        adoptSpeed(fit);
        return;
    }
    if (std::abs(std::log(fit.dot / dots.dot())) < std::log(SpeedSlack)) {
        return;
    }
    const double now = detail::KeyingMisfit(blocks, basebandRate, noise, dots.dot());
    if (fit.misfit < SpeedSwitch * now) {
        adoptSpeed(fit);
    }
}

void MorseDecoder::Impl::setFilterLength(int length) {
    const auto newLength = static_cast<std::size_t>(std::clamp<int>(length, 4, HistorySize / 2));
    filterLength = static_cast<int>(newLength);
    const auto last = static_cast<std::size_t>(basebandCount + HistorySize - 1) % HistorySize;
    sum = sumOfLast(last, newLength);
}

void MorseDecoder::Impl::finish() {
    // Let the last samples through the decimator and the detector.
    audioEnd = decimatedTime(count) + static_cast<double>(pending.size()) / inputRate;
    const double flushSeconds = (filterDelay / inputRate) + 2 * filterSeconds() + 0.05;
    std::vector<float> zeros(static_cast<std::size_t>(flushSeconds * inputRate) + 1);
    push(zeros);
    if (locked) {
        unlock();
    }
    audioEnd = std::numeric_limits<double>::infinity();
    pending.clear();
}

MorseDecoder::MorseDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MorseDecoder::~MorseDecoder() = default;

std::unique_ptr<MorseDecoder> MorseDecoder::Create(double sampleRate, std::string& error) {
    error = SampleRateProblem(sampleRate);
    if (!error.empty()) {
        return nullptr;
    }
    return std::unique_ptr<MorseDecoder>(new MorseDecoder(std::make_unique<Impl>(sampleRate)));
}

void MorseDecoder::push(std::span<const float> samples) {
    impl_->push(samples);
}

void MorseDecoder::finish() {
    impl_->finish();
}

std::vector<MorseEvent> MorseDecoder::takeEvents() {
    return std::exchange(impl_->events, {});
}

MorseStatus MorseDecoder::status() const {
    const Impl& d = *impl_;
    MorseStatus status;
    status.signalPresent = d.locked && d.amplitude > 0;
    status.toneHz = d.locked ? d.toneHz : (d.byHand ? d.handHz : 0);
    status.toneByHand = d.byHand;
    status.wpm = DotSeconds(1) / d.dots.dot();
    if (status.signalPresent) {
        // Energy of a filter length of key-down over the noise in it is SNR * 2500 Hz * length.
        const double ratio = std::pow(d.markLevel() / d.noiseAmplitude(), 2) - 1;
        status.snrDb = 10 * std::log10(std::max(ratio, 1e-3) / (2500 * d.filterSeconds()));
    }
    return status;
}

void MorseDecoder::keepSpectrum(std::size_t rows) {
    impl_->keptRows = rows;
    while (impl_->spectrumRows.size() > rows) {
        impl_->spectrumRows.pop_front();
    }
}

std::vector<SpectrumRow> MorseDecoder::takeSpectrum() {
    std::vector<SpectrumRow> rows(std::make_move_iterator(impl_->spectrumRows.begin()),
                                  std::make_move_iterator(impl_->spectrumRows.end()));
    impl_->spectrumRows.clear();
    return rows;
}

void MorseDecoder::setTone(double hz) {
    Impl& d = *impl_;
    d.byHand = true;
    d.handHz = std::clamp(hz, MinToneHz, MaxToneHz);
    if (d.locked) {
        d.unlock();
    }
    d.lock(d.handHz, d.count);
}

void MorseDecoder::setAutomaticTone() {
    Impl& d = *impl_;
    if (!d.byHand) {
        return;
    }
    d.byHand = false;
    if (d.locked) {
        d.unlock();
    }
}

} // namespace quorvel::cw
