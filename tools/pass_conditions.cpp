#include "pass_conditions.h"

#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "random_texts.h"

namespace quorvel::cw {

namespace {

/// The tones a condition that says "any tone" draws from: the decoder's 300-3000 Hz, less
/// room for the keyed tone's own width.
constexpr double LowestTone = 350;
constexpr double HighestTone = 2900;
/// ebook2cw's tones, as it is usually run.
constexpr double LowestEbookTone = 400;
constexpr double HighestEbookTone = 1200;
/// The residual Doppler: its swing and peak rate, and where its middle stays so that the tone
/// stays in the band.
constexpr double DopplerSwingHz = 400;
constexpr double DopplerLowestCentre = LowestTone + DopplerSwingHz + 50;
constexpr double DopplerHighestCentre = HighestTone - DopplerSwingHz;

class Draw {
public:
    explicit Draw(std::uint64_t seed) : random_(seed) {}

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    int integer(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    std::uint64_t seed() { return random_(); }
    std::mt19937_64& generator() { return random_; }

private:
    std::mt19937_64 random_;
};

/// A speed the source can send: ebook2cw takes whole words per minute.
double Speed(Draw& draw, AudioSource source, double low, double high) {
    return source == AudioSource::Ebook2cw
               ? draw.integer(static_cast<int>(std::ceil(low)), static_cast<int>(high))
               : draw.uniform(low, high);
}

double AnyTone(Draw& draw, AudioSource source) {
    return source == AudioSource::Ebook2cw
               ? draw.integer(static_cast<int>(LowestEbookTone), static_cast<int>(HighestEbookTone))
               : draw.uniform(LowestTone, HighestTone);
}

/// The own keyer's phase where the condition does not say: either kind of transmitter.
MarkPhase AnyPhase(Draw& draw) {
    return draw.chance(0.5) ? MarkPhase::Random : MarkPhase::Continuous;
}

Transmission Sending(Draw& draw, AudioSource source, std::string text, double wpm, double toneHz,
                     MarkPhase phase, double start) {
    Transmission transmission;
    transmission.text = std::move(text);
    transmission.source = source;
    GeneratorOptions& options = transmission.options;
    options.wpm = wpm;
    options.toneHz = toneHz;
    options.phase = phase;
    options.leadIn = start;
    options.seed = draw.seed();
    return transmission;
}

/// ebook2cw at a speed and tone where its phase restarts cannot show: a whole number of
/// samples and of cycles to a dot (and so to every element and gap).
void ContinuousEbook(Draw& draw, double sampleRate, double& wpm, double& toneHz) {
    std::vector<std::pair<int, int>> choices;
    for (int w = 12; w <= 30; ++w) {
        const double dot = DotSeconds(w);
        if (std::abs(sampleRate * dot - std::round(sampleRate * dot)) > 1e-9) {
            continue;
        }
        for (int tone = static_cast<int>(LowestEbookTone); tone <= HighestEbookTone; ++tone) {
            if (std::abs(tone * dot - std::round(tone * dot)) < 1e-9) {
                choices.emplace_back(w, tone);
            }
        }
    }
    if (choices.empty()) {
        wpm = 20; // 700 Hz at 20 WPM: 42 cycles to a dot, a whole number of samples at 8 kHz up
        toneHz = 700;
        return;
    }
    const auto [w, tone] =
        choices[static_cast<std::size_t>(draw.integer(0, static_cast<int>(choices.size()) - 1))];
    wpm = w;
    toneHz = tone;
}

/// QSOs, one after another from `from` to at least `until` seconds (one at least), between stations
/// near `toneHz`, at `levelDb`; returns when the last over has ended.
double AddQsos(std::vector<Transmission>& transmissions, Draw& draw, AudioSource source,
               double from, double until, double toneHz, double levelDb) {
    double time = from;
    do {
        const double tones[2] = {toneHz, toneHz + draw.uniform(-40, 40)};
        const double speeds[2] = {Speed(draw, source, 16, 28), Speed(draw, source, 16, 28)};
        const MarkPhase phases[2] = {AnyPhase(draw), AnyPhase(draw)};
        for (Over& over : RandomQso(draw.generator())) {
            const auto s = static_cast<std::size_t>(over.station);
            Transmission transmission =
                Sending(draw, source, std::move(over.text), speeds[s], tones[s], phases[s], time);
            transmission.levelDb = levelDb;
            time += SendingSeconds(transmission.text, speeds[s]) + draw.uniform(1, 3);
            transmissions.push_back(std::move(transmission));
        }
    } while (time < until);
    return time;
}

/// An empty recording at the rate, with its noise (seeded by the first draw).
PassRecording Noisy(Draw& draw, std::optional<double> snrDb, double sampleRate) {
    PassRecording recording;
    recording.sampleRate = sampleRate;
    recording.snrDb = snrDb;
    recording.noiseSeed = draw.seed();
    return recording;
}

/// A tone `offset` Hz from `toneHz` on either side, on the side that stays in the band.
double ToneBeside(Draw& draw, double toneHz, double offset) {
    const bool above = toneHz - offset < LowestTone    ? true
                       : toneHz + offset > HighestTone ? false
                                                       : draw.chance(0.5);
    return above ? toneHz + offset : toneHz - offset;
}

} // namespace

std::optional<PassCondition> ConditionByKey(std::string_view key) {
    for (const ConditionName& name : ConditionNames) {
        if (name.key == key) {
            return name.condition;
        }
    }
    return std::nullopt;
}

PassRecording DrawCondition(PassCondition condition, AudioSource source, const std::string& beacon,
                            std::optional<double> snrDb, std::uint64_t seed, double sampleRate) {
    Draw draw(seed);
    PassRecording recording = Noisy(draw, snrDb, sampleRate);
    const double start = draw.uniform(1, 3);
    const bool ebook = source == AudioSource::Ebook2cw;
    double wpm = 20;
    double tone = AnyTone(draw, source);
    MarkPhase phase = AnyPhase(draw);
    switch (condition) {
    case PassCondition::RandomPhase:
        wpm = Speed(draw, source, 12, 30);
        phase = MarkPhase::Random;
        break;
    case PassCondition::ContinuousPhase:
        wpm = Speed(draw, source, 12, 30);
        phase = MarkPhase::Continuous;
        if (ebook) {
            ContinuousEbook(draw, sampleRate, wpm, tone);
        }
        break;
    case PassCondition::AllAtOnce:
        wpm = Speed(draw, source, 15, 25);
        phase = MarkPhase::Random;
        break;
    default:
        break;
    }
    Transmission transmission = Sending(draw, source, beacon, wpm, tone, phase, start);
    GeneratorOptions& options = transmission.options;
    const double seconds = SendingSeconds(beacon, wpm);
    switch (condition) {
    case PassCondition::Doppler:
    case PassCondition::DopplerRetuned:
        // The middle of the curve where the tone has room on both sides; ebook2cw's tone is
        // moved there.
        if (ebook) {
            transmission.sourceToneHz = tone;
        }
        options.toneHz = draw.uniform(DopplerLowestCentre, DopplerHighestCentre);
        options.doppler.swingHz = DopplerSwingHz;
        options.doppler.closestApproach = start + seconds * draw.uniform(0.2, 0.8);
        if (condition == PassCondition::DopplerRetuned) {
            options.doppler.peakRateHzPerSecond = draw.uniform(60, 100);
            options.doppler.retunePeriod = 1;
            options.doppler.firstRetune = draw.uniform(0, 1);
        }
        break;
    case PassCondition::Qrm:
    case PassCondition::StrongerQrm:
        AddQsos(recording.transmissions, draw, source, draw.uniform(0, start), start + seconds,
                ToneBeside(draw, tone, draw.uniform(100, 300)),
                condition == PassCondition::StrongerQrm ? 6 : 0);
        break;
    case PassCondition::Qsb:
        options.fadeDepthDb = 20;
        options.fadePeriod = 1 / draw.uniform(0.2, 1);
        options.fadePhase = draw.uniform(0, 2 * std::numbers::pi);
        break;
    case PassCondition::AllAtOnce: {
        if (!ebook) {
            options.jitter = draw.uniform(0.10, 0.15);
        }
        options.fadeDepthDb = 20;
        options.fadePeriod = 1 / draw.uniform(0.2, 0.5);
        options.fadePhase = draw.uniform(0, 2 * std::numbers::pi);
        // A drift that keeps the tone in the band over the whole transmission.
        const double room = (HighestTone - LowestTone) / (start + seconds);
        const double drift = std::clamp(draw.uniform(-10, 10), -room, room);
        options.driftHzPerSecond = drift;
        const double low = LowestTone - std::min(0.0, drift * (start + seconds));
        const double high = HighestTone - std::max(0.0, drift * (start + seconds));
        if (ebook) {
            transmission.sourceToneHz = tone;
        }
        options.toneHz = draw.uniform(low, high);
        break;
    }
    default:
        break;
    }
    recording.transmissions.push_back(std::move(transmission));
    // The recording ends a little after the beacon, whatever goes on beside it.
    recording.length = start + seconds + draw.uniform(1, 3);
    return recording;
}

PassRecording QsoRecording(AudioSource source, double seconds, std::optional<double> snrDb,
                           std::uint64_t seed, double sampleRate) {
    Draw draw(seed);
    PassRecording recording = Noisy(draw, snrDb, sampleRate);
    recording.length = seconds;
    // One QSO after another, each on a tone of its own, a few seconds apart.
    for (double time = 0.5; time < seconds; time += draw.uniform(2, 10)) {
        time = AddQsos(recording.transmissions, draw, source, time, time, AnyTone(draw, source), 0);
    }
    // What would start after the end is not sent.
    std::erase_if(recording.transmissions, [seconds](const Transmission& transmission) {
        return transmission.options.leadIn >= seconds;
    });
    return recording;
}

PassRecording TwoPasses(AudioSource source, const std::string& first, const std::string& second,
                        std::optional<double> snrDb, std::uint64_t seed, double sampleRate) {
    Draw draw(seed);
    PassRecording recording = Noisy(draw, snrDb, sampleRate);
    const MarkPhase phase = MarkPhase::Random;
    const double wpm = Speed(draw, source, 15, 25);
    const double firstTone = AnyTone(draw, source);
    double secondTone = firstTone;
    while (std::abs(secondTone - firstTone) < 200) {
        secondTone = AnyTone(draw, source);
    }
    const double start = draw.uniform(1, 3);
    recording.transmissions.push_back(Sending(draw, source, first, wpm, firstTone, phase, start));
    const double secondStart = start + SendingSeconds(first, wpm) + draw.uniform(120, 240);
    recording.transmissions.push_back(
        Sending(draw, source, second, Speed(draw, source, 15, 25), secondTone, phase, secondStart));
    return recording;
}

} // namespace quorvel::cw
