/*
 * Runs decoded Morse through one BeaconReader per signal. push records the sample peak, feeds the
 * decoder and drains its events through collect. For each event, collect first ends signals quiet
 * for QuietSeconds. It then adds the event's text to pending_.characters, with line breaks between
 * signals and spaces for gaps, feeds the event to that signal's reader, and moves completed lines
 * into pending_. take hands pending_ over with the decoder status, the spectrum rows and the peak
 * in dB. finish drains the decoder and ends every signal.
 */
#include "beacon_pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvel::cw {

std::unique_ptr<BeaconPipeline> BeaconPipeline::Create(double sampleRate, std::string& error,
                                                       std::size_t spectrumRows) {
    std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(sampleRate, error);
    if (!decoder) {
        return nullptr;
    }
    decoder->keepSpectrum(spectrumRows);
    return std::unique_ptr<BeaconPipeline>(new BeaconPipeline(std::move(decoder)));
}

BeaconPipeline::BeaconPipeline(std::unique_ptr<MorseDecoder> decoder)
    : decoder_(std::move(decoder)) {}

BeaconPipeline::~BeaconPipeline() = default;

void BeaconPipeline::push(std::span<const float> samples) {
    for (const float sample : samples) {
        // The peak covers every push since the last take, which resets it to 0.
        peak_ = std::max(peak_, std::abs(sample));
    }
    decoder_->push(samples);
    collect();
}

void BeaconPipeline::finish() {
    decoder_->finish();
    collect();
    // Every lastHeard is below infinity, so every remaining reader is finished and forgotten.
    endQuietSignals(std::numeric_limits<double>::infinity());
}

void BeaconPipeline::endQuietSignals(double before) {
    for (auto signal = signals_.begin(); signal != signals_.end();) {
        if (signal->second.lastHeard < before) {
            signal->second.reader.finish();
            // others is read before the erase, so a signal ending alone passes false, since the
            // count of 1 includes itself.
            addLines(signal->second, signals_.size() > 1);
            signal = signals_.erase(signal);
        } else {
            ++signal;
        }
    }
}

void BeaconPipeline::collect() {
    for (const MorseEvent& event : decoder_->takeEvents()) {
        // An event starting at 25 s ends any signal last heard before 15 s, so its held lines come
        // out before this event's text.
        endQuietSignals(event.start - QuietSeconds);
        // The first event of a new signal number creates its Signal, with a fresh reader, here.
        Signal& signal = signals_[event.signal];
        signal.lastHeard = event.end;
        // lastSignal_ changes only on characters. A gap from another signal still breaks the line
        // but does not take it over, so the next character from the old signal breaks it again.
        if (event.signal != lastSignal_ && last_ != '\n') {
            append("\n"); // each line of characters is one signal's
        }
        if (event.kind == MorseEvent::Kind::Character) {
            heardCharacters_ = true;
            lastSignal_ = event.signal;
            append(event.text());
        } else if (event.signal == lastSignal_ && last_ != '\n' && last_ != ' ') {
            // A line starts with its first character, not with the gap before it.
            append(" ");
        }
        // The reader may complete a line with any event: its line break follows at once.
        signal.reader.push(std::span(&event, 1));
        addLines(signal, signals_.size() > 1);
    }
}

void BeaconPipeline::append(const std::string& text) {
    if (!text.empty()) {
        pending_.characters += text;
        last_ = text.back();
    }
}

void BeaconPipeline::addLines(Signal& signal, bool others) {
    std::vector<BeaconLine> lines = signal.reader.takeLines();
    if (lines.empty()) {
        return;
    }
    std::string& characters = pending_.characters;
    // A trailing word-gap space is dropped so that the line ends on its last character.
    if (!characters.empty() && characters.back() == ' ') {
        characters.pop_back();
    }
    if (last_ != '\n') {
        append("\n");
    }
    for (BeaconLine& line : lines) {
        // Once a signal gives a sure beacon line, it stays the beacon. Until then, a lone signal
        // keeps its doubtful beacon lines as they are.
        signal.beacon = signal.beacon || (line.beacon && !line.doubtful());
        if (line.beacon && !signal.beacon && others) {
            // Another signal's text, not the beacon's: as it was heard.
            line = OtherText(std::move(line));
        }
        pending_.lines.push_back(std::move(line));
    }
}

PipelineUpdate BeaconPipeline::take() {
    // last_ and lastSignal_ live outside pending_, so line breaks and spacing carry on correctly
    // across takes.
    PipelineUpdate update = std::exchange(pending_, {});
    update.status = decoder_->status();
    update.spectrum = decoder_->takeSpectrum();
    // 20 log10 of the peak magnitude, full scale 1.
    update.peakDb =
        peak_ > 0 ? std::max(20 * std::log10(static_cast<double>(peak_)), SilenceDb) : SilenceDb;
    peak_ = 0;
    return update;
}

void BeaconPipeline::setTone(double hz) {
    decoder_->setTone(hz);
}

void BeaconPipeline::setAutomaticTone() {
    decoder_->setAutomaticTone();
}

} // namespace quorvel::cw
