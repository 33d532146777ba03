#include "morse_decoder.h"

#include "decimator.h"
#include "signal_channel.h"
#include "tone_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

namespace quorvel::cw {

namespace {

// The signal path: the input is low-pass filtered and decimated to about 8 kHz (Decimator);
// spectrum rows 32 times a second find the signals and the noise level (ToneSearch); each
// signal found gets a channel (SignalChannel), whose tuner follows its tone from the rows and
// mixes it to 0 Hz in 2 ms blocks, and whose detector reads its keying from those blocks
// (KeyingDetector, with the sequence detector of keying_trellis.h).

/// Audio kept to decode a signal from where it began once it has been found.
constexpr double LookbackSeconds = 2;
/// Signals followed at once at most: more than a passband holds that are worth reading.
constexpr std::size_t MaxSignals = 6;
/// A tone this close (Hz) to where a followed signal was lately is that signal (or where it
/// just jumped from); one within SidebandHz of it keyed alike (see ToneSearch::keyingAlike) is
/// its key clicks.
constexpr double SameSignalHz = 32;
/// Two channels whose tones come this close (Hz) follow the same signal.
constexpr double SameToneHz = 12;
constexpr double SidebandAlike = 0.6;
/// One this close to a signal and this much weaker than its key-down power is its key clicks
/// whatever its keying (they come with the edges of the marks only, and with those of two
/// signals either side). Further off the clicks fall away, and so does what is taken for them,
/// by 12 dB an octave: hard keying in clean audio spreads clicks 40 dB down some 150 Hz away.
constexpr double ClickHz = 150;
constexpr double ClickRatio = 0.01;
constexpr double ClickFalloff = 4; ///< power of the distance
/// A channel that ended decoded the audio of any signal this close (Hz) to its tone, since
/// its tone may have moved that far.
constexpr double DecodedHz = 150;
/// A place where the search found a signal that turned out to be another's is passed over
/// this long (seconds).
constexpr double MisledSeconds = 10;
constexpr double MisledMargin = 4;
constexpr double SidebandHz = 250;
/// Audio after the last sample, to let it through the decimator, the tuners' delay and the
/// detectors' decisions at finish.
constexpr double FlushSeconds = 0.35;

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

    void push(std::span<const float> samples);
    void finish();
    /// A spectrum row: the channels follow it and decode up to it, lost ones end, new signals
    /// get channels.
    void row();
    void showRow(const detail::PowerRow& power);
    void startChannel(const detail::Tuner::Start& start, const detail::FoundTone& found);
    /// Ends the channel: what it still holds comes out when `flush`; a signal lost for seconds
    /// holds only noise by then.
    void endChannel(std::size_t index, bool flush = true);
    void endChannels();
    void collect(detail::SignalChannel& channel);
    /// An older channel that follows the same tone as this one (which is then let go unheard),
    /// or `index` when there is none.
    std::size_t olderTwin(std::size_t index) const;
    /// Whether a tone found is a signal followed already, or a part of one.
    bool followed(const detail::FoundTone& tone) const;
    /// Where a new channel may start: never on audio a channel of the same place decoded, nor
    /// before the first row kept where the tone stood above the key clicks of the signals
    /// beside it (a strong station's clicks before the signal began would teach it their
    /// speed and level).
    std::int64_t firstSample(const detail::FoundTone& tone) const;
    /// How strong the key clicks of the signals followed may be at `hz`.
    double clickLevel(double hz) const;
    std::int64_t delaySamples() const {
        return static_cast<std::int64_t>(
            std::lround(detail::Tuner::Delay * decimator.outputRate()));
    }
    const detail::SignalChannel* strongest() const;

    detail::Decimator decimator;
    detail::ToneSearch search;
    std::vector<float> decimated; ///< scratch
    std::vector<float> lookback;  ///< ring of the latest decimated samples
    std::int64_t count = 0;       ///< decimated samples so far
    std::vector<std::unique_ptr<detail::SignalChannel>> channels;
    /// A place and a decimated index: where channels ended, so that a new one never decodes
    /// their audio again; where the search found a signal that turned out to be another's.
    struct Place {
        double hz;
        std::int64_t since;
        double power = 0; ///< of the signal the search found there, |X|^2
    };
    std::vector<Place> ended;
    std::vector<Place> misled;
    std::int64_t floor = 0; ///< no channel starts before this (set at finish)
    int nextSignal = 0;
    bool byHand = false;
    double handHz = 0;
    std::size_t keptRows = 0;
    std::deque<SpectrumRow> spectrumRows;
    std::vector<MorseEvent> events;
};

MorseDecoder::Impl::Impl(double rate)
    : decimator(rate), search(decimator.outputRate(), MinToneHz, MaxToneHz),
      lookback(std::bit_ceil(static_cast<std::size_t>(LookbackSeconds * decimator.outputRate()))) {}

void MorseDecoder::Impl::push(std::span<const float> samples) {
    decimated.clear();
    decimator.execute(samples, decimated);
    const std::size_t mask = lookback.size() - 1;
    for (const float x : decimated) {
        lookback[static_cast<std::size_t>(count) & mask] = x;
        ++count;
        if (search.add(x)) {
            row();
        }
    }
}

void MorseDecoder::Impl::row() {
    const detail::PowerRow& power = search.latest();
    if (keptRows > 0) {
        showRow(power);
    }
    const std::int64_t mixTo = power.end - delaySamples();
    for (const auto& channel : channels) {
        channel->follow(power, search);
        channel->advance(lookback, mixTo);
        collect(*channel);
    }
    for (std::size_t i = channels.size(); i-- > 0;) {
        if (channels[i]->lost()) {
            endChannel(i, false);
        } else if (const std::size_t twin = olderTwin(i); twin < i) {
            // What made the search find it was part of the older channel's signal: it is not
            // looked at again for a while.
            channels[twin]->absorb(*channels[i]);
            misled.push_back({channels[i]->found().hz, power.end, channels[i]->found().power});
            channels.erase(channels.begin() + static_cast<long>(i));
        }
    }
    if (byHand) {
        return;
    }
    for (const auto& channel : channels) {
        channel->claim(search);
    }
    search.lookForTones();
    std::erase_if(misled, [this](const Place& place) {
        return place.since <
               count - static_cast<std::int64_t>(MisledSeconds * decimator.outputRate());
    });
    for (const detail::FoundTone& tone : search.found()) {
        if (channels.size() >= MaxSignals) {
            break;
        }
        if (followed(tone)) {
            continue;
        }
        // From where the audio kept begins, at the tone's place then as its drift says.
        const std::int64_t start = firstSample(tone);
        const double centre = search.centreOf(power);
        const double seconds = (static_cast<double>(start) - centre) / decimator.outputRate();
        startChannel({tone.hz + tone.hzPerSecond * seconds, tone.hzPerSecond,
                      static_cast<double>(start), false},
                     tone);
    }
}

std::size_t MorseDecoder::Impl::olderTwin(std::size_t index) const {
    for (std::size_t i = 0; i < index; ++i) {
        if (std::abs(channels[i]->toneHz() - channels[index]->toneHz()) < SameToneHz) {
            return i;
        }
    }
    return index;
}

bool MorseDecoder::Impl::followed(const detail::FoundTone& tone) const {
    for (const Place& place : misled) {
        // A far stronger signal there now is no longer what misled the search.
        if (std::abs(place.hz - tone.hz) < SameSignalHz &&
            tone.power < MisledMargin * place.power) {
            return true;
        }
    }
    for (const auto& channel : channels) {
        if (channel->near(tone.hz, SameSignalHz)) {
            return true;
        }
        // Keyed alike: key clicks.
        if (std::abs(channel->toneHz() - tone.hz) < SidebandHz &&
            search.keyingAlike(channel->toneHz(), tone.hz) > SidebandAlike) {
            return true;
        }
    }
    return tone.power < clickLevel(tone.hz);
}

double MorseDecoder::Impl::clickLevel(double hz) const {
    // Far weaker than a signal, the more so the further off.
    double level = 0;
    for (const auto& channel : channels) {
        const double distance = std::abs(channel->toneHz() - hz);
        level = std::max(level, ClickRatio * search.loudestAt(channel->toneHz()) *
                                    std::min(1.0, std::pow(ClickHz / distance, ClickFalloff)));
    }
    return level;
}

std::int64_t MorseDecoder::Impl::firstSample(const detail::FoundTone& tone) const {
    std::int64_t first =
        std::max<std::int64_t>({floor, count - static_cast<std::int64_t>(lookback.size()) + 1, 0});
    for (const Place& end : ended) {
        if (std::abs(end.hz - tone.hz) < DecodedHz) {
            first = std::max(first, end.since);
        }
    }
    // From the window of the first row that shows the tone itself (at its place then), when
    // rows kept before it show only clicks.
    const double clicks = clickLevel(tone.hz);
    const double now = search.centreOf(search.latest());
    for (std::size_t i = 0; i < search.keptRows(); ++i) {
        const detail::PowerRow& row = search.kept(i);
        const double seconds = (search.centreOf(row) - now) / decimator.outputRate();
        if (search.powerAt(row, tone.hz + tone.hzPerSecond * seconds) > clicks) {
            return i == 0 ? first : std::max(first, row.end - search.frameLength());
        }
    }
    return first;
}

void MorseDecoder::Impl::startChannel(const detail::Tuner::Start& start,
                                      const detail::FoundTone& found) {
    const auto first = static_cast<std::int64_t>(start.time);
    channels.push_back(std::make_unique<detail::SignalChannel>(
        nextSignal++, decimator.outputRate(), search, start, decimator.timeOf(first), found));
    detail::SignalChannel& channel = *channels.back();
    // The rows since its start, and the audio up to the delay before each.
    for (std::size_t i = 0; i < search.keptRows(); ++i) {
        const detail::PowerRow& row = search.kept(i);
        if (row.end - search.frameLength() / 2 > first) {
            channel.follow(row, search);
            channel.advance(lookback, row.end - delaySamples());
        }
    }
    collect(channel);
    channel.claim(search);
}

void MorseDecoder::Impl::endChannel(std::size_t index, bool flush) {
    detail::SignalChannel& channel = *channels[index];
    if (flush) {
        channel.finish();
        collect(channel);
    }
    ended.push_back({channel.toneHz(), channel.position()});
    // Only the places lately let go matter: older ones have left the kept audio.
    std::erase_if(ended, [this](const Place& end) {
        return end.since < count - static_cast<std::int64_t>(lookback.size());
    });
    channels.erase(channels.begin() + static_cast<long>(index));
}

void MorseDecoder::Impl::endChannels() {
    while (!channels.empty()) {
        endChannel(channels.size() - 1);
    }
}

void MorseDecoder::Impl::collect(detail::SignalChannel& channel) {
    for (MorseEvent& event : channel.takeEvents()) {
        events.push_back(std::move(event));
    }
}

void MorseDecoder::Impl::showRow(const detail::PowerRow& power) {
    SpectrumRow row;
    row.time = decimator.timeOf(power.end - search.frameLength() / 2);
    row.binHz = search.binHz();
    const auto bins = static_cast<std::size_t>(std::ceil(MaxToneHz / search.binHz())) + 1;
    row.power.resize(bins);
    // A full-scale sine has |X|^2 = (N/4)^2 with the Hann window.
    const double fullScale = std::pow(search.frameLength() / 4.0, 2);
    for (std::size_t k = 0; k < bins; ++k) {
        row.power[k] = static_cast<float>(
            10 * std::log10(std::max<double>(power.power[k], 1e-20) / fullScale));
    }
    spectrumRows.push_back(std::move(row));
    while (spectrumRows.size() > keptRows) {
        spectrumRows.pop_front();
    }
}

void MorseDecoder::Impl::finish() {
    // Let the last samples through the decimator, the tuners' delay and the detectors.
    const double audioEnd =
        decimator.timeOf(count) + static_cast<double>(decimator.waiting()) / decimator.inputRate();
    for (const auto& channel : channels) {
        channel->endsAt(audioEnd);
    }
    const double flush = decimator.delaySeconds() + detail::Tuner::Delay + FlushSeconds;
    push(std::vector<float>(static_cast<std::size_t>(flush * decimator.inputRate()) + 1, 0.0f));
    for (const auto& channel : channels) {
        channel->endsAt(audioEnd); // those found in the flush too
        channel->advance(lookback, count);
    }
    endChannels();
    ended.clear();
    misled.clear();
    floor = count;
    decimator.reset();
    if (byHand) {
        startChannel({handHz, 0, static_cast<double>(count), true}, {handHz});
    }
}

const detail::SignalChannel* MorseDecoder::Impl::strongest() const {
    const detail::SignalChannel* best = nullptr;
    for (const auto& channel : channels) {
        if (best == nullptr || channel->byHand() ||
            (channel->strength() > best->strength() && !best->byHand())) {
            best = channel.get();
        }
    }
    return best;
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
    if (const detail::SignalChannel* channel = impl_->strongest()) {
        return channel->status();
    }
    MorseStatus status;
    status.toneHz = impl_->byHand ? impl_->handHz : 0;
    status.toneByHand = impl_->byHand;
    return status;
}

MorseStatus MorseDecoder::status(int signal) const {
    for (const auto& channel : impl_->channels) {
        if (channel->signal() == signal) {
            return channel->status();
        }
    }
    return {};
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
    d.endChannels();
    d.startChannel({d.handHz, 0, static_cast<double>(d.count), true}, {d.handHz});
}

void MorseDecoder::setAutomaticTone() {
    Impl& d = *impl_;
    if (!d.byHand) {
        return;
    }
    d.byHand = false;
    d.endChannels();
}

} // namespace quorvel::cw
