#include "morse_decoder.h"

#include "keying.h"
#include "morse_code.h"
#include "spectrum.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace quorvel::cw {

namespace {

using detail::Mark;

// The signal path: the input is low-pass filtered and decimated to about 8 kHz (the tone
// lies below 3 kHz); a spectrum row every 1/32 s finds the tone and the noise level; the tone
// is mixed to 0 Hz and summed over 2 ms blocks; a sliding sum over about one dot of those is
// the matched filter whose magnitude is compared with a threshold between the noise and the
// marks.

constexpr double DecimatedRateTarget = 8000;
constexpr float MaxSample = 16;
constexpr double PassbandEdgeHz = 3100;
constexpr double StopbandDb = 60;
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
/// A stronger tone elsewhere takes over after this long.
constexpr double MoveSeconds = 1.5;
/// Audio kept to decode again from the tone's start once it has been found.
constexpr double LookbackSeconds = 2;

/// The matched filter sums this fraction of a dot: a little short of a dot keeps one-dot gaps
/// visible when the speed estimate is still high.
constexpr double FilterDots = 0.8;
/// A mark must stand this many noise amplitudes high, whatever the marks' level says, so that
/// noise between the marks seldom keys.
constexpr double NoiseFloorFactor = 2.1;
/// Marks and gaps shorter than this many dots are noise: a short mark is dropped, a short gap
/// joins its two marks.
constexpr double GlitchDots = 0.35;
/// Up to this many dots, a gap whose floor stays above DipLevel of the marks' level is a dip,
/// and a mark whose peak stays below BlipLevel of it is a blip: a true one-dot gap lets the
/// sum fall to the noise, a true dot lets it rise to the level.
constexpr double DipDots = 0.6;
constexpr double DipLevel = 0.45;
constexpr double BlipDots = 0.6;
constexpr double BlipLevel = 0.75;
/// A gap this many dots long ends a character (between 1 and 3 with room for hand keying).
constexpr double CharacterBreakDots = 2;
/// Silence this long is given out as a word gap at once, without waiting for the next mark.
constexpr double PauseSeconds = 2;

/// Frequency-locked loop: a second-order loop (natural frequency 0.7 Hz, damping 0.8) on the
/// phase advance of the matched filter's output, weighted by its power so that gaps between
/// marks hardly move it. It follows a linear drift without a lasting offset.
constexpr double LoopNaturalRadPerSecond = 2 * std::numbers::pi * 0.7;
constexpr double LoopDamping = 0.8;

constexpr double InitialDot = DotSeconds(20);
/// Once decoding, the speed estimate moves this share of the way to each new fit, so that one
/// odd mark entering its history cannot jump it.
constexpr double DotFollow = 0.3;
/// When the tone is found, a quick look at the audio kept since it started, through a short
/// filter that splits elements at any speed, gives the first speed estimate.
constexpr double ProbeSeconds = 0.02;
/// Gaps longer than a character gap that are kept to tell character gaps from word gaps.
constexpr std::size_t LongGapHistory = 16;
/// Each dash moves the marks' level this far towards its own: fading is followed within a
/// few dashes, a single noisy one moves it little.
constexpr double LevelAdaptation = 0.5;
/// Between marks the level sinks towards the noise with this time constant, so that a fade
/// deeper than the threshold cannot hide the marks that would bring it down.
constexpr double LevelDecaySeconds = 1.5;
/// Marks whose level is below this many noise amplitudes are not read at all: measured, that
/// is below about -11 dB in 2500 Hz, where noise would break marks apart and most of the text
/// would be invented.
constexpr double MinimumLevel = 2.5;
/// A mark whose peak reaches this share of the marks' level is clear of the noise.
constexpr double CleanLevel = 0.7;
/// Samples of a mark kept for its level; a longer key-down counts by its start.
constexpr std::size_t MaxMarkSamples = 512;

double Interpolate(double a, double b, double c) {
    // Vertex of the parabola through (-1, a), (0, b), (1, c).
    const double denominator = a - 2 * b + c;
    return denominator == 0 ? 0 : std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
}

} // namespace

const std::string& MorseEvent::text() const {
    static const std::string space = " ";
    return kind == Kind::WordGap ? space : readings.front().text;
}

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
    void mix(float x);
    void basebandSample(std::complex<double> z);
    void trackFrequency(std::complex<double> now, std::complex<double> before);
    void key(double amplitude);
    void markEnds(double time, double peak);
    void closeGroup();
    void setFilterLength(int length);
    double wordBreak() const;
    /// Speed and marks' level from the audio kept since the tone began.
    void probe(std::int64_t from);

    double decimatedTime(std::int64_t index) const {
        return (static_cast<double>(index) * decimation + (decimation - 1) - filterDelay) /
               inputRate;
    }
    double baseband(double seconds) const { return seconds * basebandRate; }
    double filterSeconds() const { return filterLength / basebandRate; }
    double noiseAmplitude() const {
        return std::sqrt(std::max(noiseVariance, 1e-30) * blockLength * filterLength);
    }
    double threshold() const {
        const double floor = NoiseFloorFactor * noiseAmplitude();
        return markLevel > 0 ? std::max(0.5 * markLevel, floor) : floor;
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
    detail::PowerSpectrum spectrum;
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
    double previousAmplitude = 0;

    // Keying.
    detail::DotEstimator dots{InitialDot, DotFollow};
    double markLevel = 0;
    double levelDecay; ///< per baseband sample
    bool inMark = false;
    double markOn = 0;
    double markPeak = 0;
    double spaceFloor = std::numeric_limits<double>::infinity(); ///< lowest |sum| in this gap
    double gapFloor = 0;            ///< that of the gap before the current mark
    std::vector<double> markPowers; ///< |sum|^2 through the current mark, for its level
    std::vector<Mark> group;
    double lastMarkEnd = -1;
    bool lastClean = false;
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
      basebandRate(decimatedRate / blockLength),
      filterLength(static_cast<int>(std::lround(FilterDots * InitialDot * basebandRate))),
      levelDecay(std::exp(-1 / (LevelDecaySeconds * basebandRate))) {
    if (decimation > 1) {
        // Pass 0-3100 Hz; everything that would fold back below 3100 Hz is stopped.
        const double transition = (decimatedRate - 2 * PassbandEdgeHz) / inputRate;
        unsigned length = estimate_req_filter_len(static_cast<float>(transition), StopbandDb) | 1u;
        std::vector<float> taps(length);
        liquid_firdes_kaiser(length, static_cast<float>(0.5 / decimation), StopbandDb, 0,
                             taps.data());
        // The prototype has a DC gain of about 2 * cutoff; scale it to 1.
        double gain = 0;
        for (float tap : taps) {
            gain += tap;
        }
        for (float& tap : taps) {
            tap = static_cast<float>(tap / gain);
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
    weakRows = 0;
    moveRows = 0;
    phasor = {1, 0};
    step = std::polar(1.0, -2 * std::numbers::pi * toneHz / decimatedRate);
    block = {0, 0};
    inBlock = 0;
    basebandOrigin = from;
    basebandCount = 0;
    history.fill({0, 0});
    sums.fill({0, 0});
    sum = {0, 0};
    previousAmplitude = 0;
    markLevel = 0;
    probe(from);
    inMark = false;
    lastMarkEnd = -1;
    pauseReported = true;
    for (std::int64_t i = from; i < count; ++i) {
        mix(lookback[static_cast<std::size_t>(i) & (lookback.size() - 1)]);
    }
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
    const double atNow = (sf - slope * st) / sw;
    return {atNow + slope * (start - now), slope};
}

void MorseDecoder::Impl::unlock() {
    if (inMark) {
        markEnds(decimatedTime(count), previousAmplitude);
    }
    closeGroup();
    locked = false;
    replayFloor = count;
    tonePath.fill({});
}

void MorseDecoder::Impl::mix(float x) {
    block += static_cast<double>(x) * phasor;
    phasor *= step;
    if (++inBlock == blockLength) {
        inBlock = 0;
        phasor /= std::abs(phasor); // keep the oscillator on the unit circle
        basebandSample(block);
        block = {0, 0};
    }
}

void MorseDecoder::Impl::basebandSample(std::complex<double> z) {
    const auto at = static_cast<std::size_t>(basebandCount) % HistorySize;
    const auto length = static_cast<std::size_t>(filterLength);
    sum += z - history[(at + HistorySize - length) % HistorySize];
    history[at] = z;
    if (basebandCount % 4096 == 0) {
        // Recompute the running sum now and then so that rounding cannot build up.
        sum = {0, 0};
        for (std::size_t i = 0; i < length; ++i) {
            sum += history[(at + HistorySize - i) % HistorySize];
        }
    }
    sums[at] = sum;
    const auto lag = std::max<std::size_t>(2, length / 2);
    if (static_cast<std::size_t>(basebandCount) >= lag) {
        trackFrequency(sum, sums[(at + HistorySize - lag) % HistorySize]);
    }
    ++basebandCount;
    key(std::abs(sum));
}

void MorseDecoder::Impl::trackFrequency(std::complex<double> now, std::complex<double> before) {
    const double reference = markLevel > 0 ? markLevel : threshold();
    const double weight = std::min(std::abs(now) * std::abs(before) / (reference * reference), 1.5);
    const double lagSeconds = std::max(2, filterLength / 2) / basebandRate;
    const double errorHz = std::arg(now * std::conj(before)) / (2 * std::numbers::pi * lagSeconds);
    const double dt = 1 / basebandRate;
    const double k1 = 2 * LoopDamping * LoopNaturalRadPerSecond * dt;
    const double k2 = LoopNaturalRadPerSecond * LoopNaturalRadPerSecond * dt;
    driftHzPerSecond += k2 * weight * errorHz;
    toneHz += k1 * weight * errorHz + driftHzPerSecond * dt;
    toneHz = std::clamp(toneHz, MorseDecoder::MinToneHz - 50, MorseDecoder::MaxToneHz + 50);
    step = std::polar(1.0, -2 * std::numbers::pi * toneHz / decimatedRate);
}

void MorseDecoder::Impl::key(double amplitude) {
    if (noiseVariance == 0) {
        return; // no noise level yet: a tone set by hand before the first spectrum row
    }
    // The window of the sliding sum ends at this time.
    const std::int64_t endIndex = basebandOrigin + basebandCount * blockLength;
    const double now = decimatedTime(endIndex);
    const double level = threshold();
    const double previous = previousAmplitude;
    previousAmplitude = amplitude;
    const auto crossing = [&] {
        const double fraction =
            previous == amplitude ? 1 : (level - previous) / (amplitude - previous);
        return now - (1 - std::clamp(fraction, 0.0, 1.0)) / basebandRate;
    };
    if (!inMark) {
        if (amplitude > level) {
            inMark = true;
            markOn = crossing();
            markPeak = amplitude;
            markPowers.clear();
            markPowers.push_back(amplitude * amplitude);
            gapFloor = spaceFloor;
        } else {
            spaceFloor = std::min(spaceFloor, amplitude);
            markLevel *= levelDecay;
            const double dot = dots.dot();
            const double silent = now - filterSeconds() / 2 - lastMarkEnd;
            if (lastMarkEnd >= 0 && !group.empty() && silent > CharacterBreakDots * dot) {
                closeGroup();
            }
            if (lastMarkEnd >= 0 && !pauseReported && silent > PauseSeconds) {
                // A pause is a word gap at once; a shorter one is judged when the next mark
                // comes.
                events.push_back({MorseEvent::Kind::WordGap, lastMarkEnd, now, {}});
                pauseReported = true;
            }
        }
        return;
    }
    markPeak = std::max(markPeak, amplitude);
    if (markPowers.size() < MaxMarkSamples) {
        markPowers.push_back(amplitude * amplitude);
    }
    if (amplitude <= level) {
        inMark = false;
        markEnds(crossing(), markPeak);
    }
}

void MorseDecoder::Impl::markEnds(double offTime, double peak) {
    // With a rising edge of one filter length, the sum crosses the threshold a fraction
    // threshold / peak of it after the mark starts, and leaves it the rest of the way after
    // the mark ends; a peak that barely crosses is a short blip and gets no correction.
    const double share = std::min(threshold() / peak, 0.5);
    Mark mark{markOn - share * filterSeconds(), offTime - (1 - share) * filterSeconds()};
    const double dot = dots.dot();
    // A gap that is short and never fell near the noise is a dip inside one mark; a mark that
    // is short and never rose near the marks' level is a blip of noise.
    const double gap = group.empty() ? 0 : mark.start - group.back().end;
    const bool merged =
        !group.empty() &&
        (gap < GlitchDots * dot || (gap < DipDots * dot && gapFloor > DipLevel * markLevel));
    if (merged) {
        // A dip inside one mark, not a gap.
        mark.start = group.back().start;
        group.pop_back();
    }
    if (!merged && (mark.duration() < GlitchDots * dot ||
                    (mark.duration() < BlipDots * dot && peak < BlipLevel * markLevel))) {
        spaceFloor = gapFloor; // the space goes on as if the blip had not been
        return;
    }
    spaceFloor = std::numeric_limits<double>::infinity();
    // The level of the marks: the mean power over the flat top of a dash, less the noise's
    // share; a peak of noisy samples would overstate it.
    const auto edge = static_cast<std::size_t>(filterLength);
    if (markPowers.size() > 2 * edge + 4) {
        double total = 0;
        for (std::size_t i = edge; i + edge < markPowers.size(); ++i) {
            total += markPowers[i];
        }
        const double mean = total / static_cast<double>(markPowers.size() - 2 * edge);
        const double noise = noiseAmplitude() * noiseAmplitude();
        const double level = std::sqrt(std::max(mean - noise, 0.25 * mean));
        markLevel = markLevel == 0 ? level : markLevel + LevelAdaptation * (level - markLevel);
    } else {
        // A dot has no flat top: its peak, less the noise's share, counts half as much.
        const double power = peak * peak;
        const double level =
            std::sqrt(std::max(power - noiseAmplitude() * noiseAmplitude(), 0.25 * power));
        markLevel =
            markLevel == 0 ? level : markLevel + 0.5 * LevelAdaptation * (level - markLevel);
    }
    // Only marks that stand clear of the noise teach the speed: fragments of a mark broken by
    // noise would talk it up, and a faster estimate shortens the filter, which breaks more.
    const bool clean = !merged && peak >= CleanLevel * markLevel && mark.duration() >= 0.6 * dot;
    if (lastMarkEnd >= 0) {
        const double gap = mark.start - lastMarkEnd;
        if (clean && lastClean) {
            dots.addGap(gap);
        }
        if (group.empty() && !pauseReported) {
            longGaps[longGapCount++ % LongGapHistory] = gap;
        }
    }
    lastClean = clean;
    // Judged with this gap among the long ones, so that the first gaps of Farnsworth spacing
    // are not taken for word gaps.
    if (group.empty() && lastMarkEnd >= 0 && !pauseReported &&
        mark.start - lastMarkEnd > wordBreak()) {
        events.push_back({MorseEvent::Kind::WordGap, lastMarkEnd, mark.start, {}});
    }
    pauseReported = false;
    if (clean) {
        dots.addMark(mark.duration());
    }
    group.push_back(mark);
    lastMarkEnd = mark.end;
    const int wanted = static_cast<int>(std::lround(FilterDots * dots.dot() * basebandRate));
    if (std::abs(wanted - filterLength) > std::max(1, filterLength / 10)) {
        setFilterLength(wanted);
    }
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

void MorseDecoder::Impl::probe(std::int64_t from) {
    // The matched filter's path with a short window, over the kept audio.
    const int window = std::max(2, static_cast<int>(std::lround(ProbeSeconds * basebandRate)));
    std::vector<double> amplitudes;
    std::vector<std::complex<double>> blocks;
    std::complex<double> oscillator{1, 0};
    std::complex<double> sumOfBlock{0, 0};
    int inThisBlock = 0;
    std::complex<double> running{0, 0};
    for (std::int64_t i = from; i < count; ++i) {
        sumOfBlock +=
            static_cast<double>(lookback[static_cast<std::size_t>(i) & (lookback.size() - 1)]) *
            oscillator;
        oscillator *= step;
        if (++inThisBlock == blockLength) {
            inThisBlock = 0;
            blocks.push_back(sumOfBlock);
            running += sumOfBlock;
            if (blocks.size() > static_cast<std::size_t>(window)) {
                running -= blocks[blocks.size() - 1 - static_cast<std::size_t>(window)];
            }
            amplitudes.push_back(std::abs(running));
            sumOfBlock = {0, 0};
        }
    }
    if (amplitudes.size() < 8) {
        return;
    }
    std::vector<double> sorted = amplitudes;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 19 / 20, sorted.end());
    const double noise = std::sqrt(std::max(noiseVariance, 1e-30) * blockLength * window);
    const double level = std::max(0.5 * sorted[sorted.size() * 19 / 20], NoiseFloorFactor * noise);
    // Stretches shorter than the fastest element are noise: each joins its neighbours.
    struct Stretch {
        bool mark;
        double seconds;
    };
    std::vector<Stretch> stretches;
    const double shortest = 0.8 * DotSeconds(35);
    std::size_t edge = 0;
    for (std::size_t n = 1; n <= amplitudes.size(); ++n) {
        const bool on = amplitudes[n - 1] > level;
        if (n < amplitudes.size() && (amplitudes[n] > level) == on) {
            continue;
        }
        const double seconds = static_cast<double>(n - edge) / basebandRate;
        edge = n;
        if (!stretches.empty() && (stretches.back().mark == on || seconds < shortest)) {
            stretches.back().seconds += seconds;
        } else if (stretches.size() >= 2 && stretches.back().seconds < shortest) {
            stretches.pop_back();
            stretches.back().seconds += seconds;
        } else {
            stretches.push_back({on, seconds});
        }
    }
    detail::DotEstimator first(InitialDot, 1);
    // The first and last stretches are cut by the ends of the kept audio.
    for (std::size_t i = 1; i + 1 < stretches.size(); ++i) {
        if (stretches[i].mark) {
            first.addMark(stretches[i].seconds);
        } else {
            first.addGap(stretches[i].seconds);
        }
    }
    longGapCount = 0;
    for (std::size_t i = 1; i + 1 < stretches.size(); ++i) {
        if (!stretches[i].mark && stretches[i].seconds > CharacterBreakDots * first.dot()) {
            longGaps[longGapCount++ % LongGapHistory] = stretches[i].seconds;
        }
    }
    dots = detail::DotEstimator(first.dot(), DotFollow);
    filterLength = std::clamp(static_cast<int>(std::lround(FilterDots * dots.dot() * basebandRate)),
                              4, static_cast<int>(HistorySize / 2));
    // A coherent sum grows with its length while it lies inside a mark.
    markLevel = sorted[sorted.size() * 19 / 20] * filterLength / window;
}

void MorseDecoder::Impl::setFilterLength(int length) {
    const auto newLength = static_cast<std::size_t>(std::clamp<int>(length, 4, HistorySize / 2));
    const double scale = static_cast<double>(newLength) / filterLength;
    markLevel *= scale;
    previousAmplitude *= scale;
    filterLength = static_cast<int>(newLength);
    const auto last = static_cast<std::size_t>(basebandCount + HistorySize - 1) % HistorySize;
    sum = {0, 0};
    for (std::size_t i = 0; i < newLength; ++i) {
        sum += history[(last + HistorySize - i) % HistorySize];
    }
}

void MorseDecoder::Impl::closeGroup() {
    if (group.empty()) {
        return;
    }
    if (markLevel < MinimumLevel * noiseAmplitude()) {
        // Too weak to read: noise would break every mark into several, and the text would be
        // mostly invented.
        group.clear();
        return;
    }
    events.push_back({MorseEvent::Kind::Character, group.front().start, group.back().end,
                      detail::ReadGroup(group, dots.dot())});
    group.clear();
}

void MorseDecoder::Impl::finish() {
    // Let the last samples through the decimator and the matched filter.
    const double flushSeconds = (filterDelay / inputRate) + 2 * filterSeconds() + 0.05;
    std::vector<float> zeros(static_cast<std::size_t>(flushSeconds * inputRate) + 1);
    push(zeros);
    if (locked) {
        unlock();
    }
    pending.clear();
}

MorseDecoder::MorseDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MorseDecoder::~MorseDecoder() = default;

std::string MorseDecoder::SampleRateProblem(double sampleRate) {
    if (sampleRate >= MinSampleRate && sampleRate <= MaxSampleRate) {
        return {};
    }
    return "sample rate " + std::to_string(std::lround(sampleRate)) +
           " Hz is not supported (8000 to 192000 Hz)";
}

std::unique_ptr<MorseDecoder> MorseDecoder::Create(double sampleRate, std::string& error) {
    error = SampleRateProblem(sampleRate);
    if (!error.empty()) {
        return nullptr;
    }
    return std::unique_ptr<MorseDecoder>(new MorseDecoder(std::make_unique<Impl>(sampleRate)));
}

double MorseDecoder::sampleRate() const {
    return impl_->inputRate;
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
    status.signalPresent = d.locked && d.markLevel > 0;
    status.toneHz = d.locked ? d.toneHz : (d.byHand ? d.handHz : 0);
    status.toneByHand = d.byHand;
    status.wpm = DotSeconds(1) / d.dots.dot();
    if (status.signalPresent) {
        // Energy of a filter length of key-down over the noise in it is SNR * 2500 Hz * length.
        const double ratio = std::pow(d.markLevel / d.noiseAmplitude(), 2) - 1;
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
