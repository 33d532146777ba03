#include "beacon_pipeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace quorvel::cw {

std::unique_ptr<BeaconPipeline> BeaconPipeline::Create(double sampleRate, std::string& error) {
    std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(sampleRate, error);
    if (!decoder) {
        return nullptr;
    }
    decoder->keepSpectrum(KeptSpectrumRows);
    return std::unique_ptr<BeaconPipeline>(new BeaconPipeline(std::move(decoder)));
}

BeaconPipeline::BeaconPipeline(std::unique_ptr<MorseDecoder> decoder)
    : decoder_(std::move(decoder)) {}

BeaconPipeline::~BeaconPipeline() = default;

void BeaconPipeline::push(std::span<const float> samples) {
    for (const float sample : samples) {
        peak_ = std::max(peak_, std::abs(sample));
    }
    decoder_->push(samples);
    collect();
}

void BeaconPipeline::finish() {
    decoder_->finish();
    collect();
    reader_.finish();
    addLines();
}

void BeaconPipeline::collect() {
    for (const MorseEvent& event : decoder_->takeEvents()) {
        if (event.kind == MorseEvent::Kind::Character) {
            heardCharacters_ = true;
            append(event.text());
        } else if (last_ != '\n' && last_ != ' ') {
            // A line starts with its first character, not with the gap before it.
            append(" ");
        }
        // The reader may complete a line with any event: its line break follows at once.
        reader_.push(std::span(&event, 1));
        addLines();
    }
}

void BeaconPipeline::append(const std::string& text) {
    if (!text.empty()) {
        pending_.characters += text;
        last_ = text.back();
    }
}

void BeaconPipeline::addLines() {
    std::vector<BeaconLine> lines = reader_.takeLines();
    if (lines.empty()) {
        return;
    }
    std::string& characters = pending_.characters;
    if (!characters.empty() && characters.back() == ' ') {
        characters.pop_back();
    }
    if (last_ != '\n') {
        append("\n");
    }
    std::move(lines.begin(), lines.end(), std::back_inserter(pending_.lines));
}

PipelineUpdate BeaconPipeline::take() {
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
