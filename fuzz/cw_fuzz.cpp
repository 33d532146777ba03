// Feeds arbitrary bytes to the Morse decoder and to the beacon pipeline as audio: the first byte
// picks a sample rate, the rest are 16-bit samples, pushed in blocks whose sizes the bytes also
// pick. Checks that every character has a reading and that times never run backwards, and that
// every line written keeps the log's rules: a sure beacon line is data the decoding pass takes,
// anything else never is, and a doubtful line's characters in doubt are characters of it.
#include "beacon_pipeline.h"
#include "log_lines.h"
#include "morse_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using quorvel::cw::BeaconLine;

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr std::array<double, 4> Rates{8000, 11025, 44100, 192000};

void CheckLine(const BeaconLine& line) {
    Require(line.end >= line.start);
    Require(!line.text.empty());
    if (!line.doubtful()) {
        Require(quorvel::IsBeaconDataLine(line.text) == line.beacon);
        Require(line.doubts.empty());
        Require(!line.beacon || line.margin >= quorvel::cw::BeaconReader::SureMargin);
        return;
    }
    Require(!quorvel::IsBeaconDataLine(line.text));
    for (const quorvel::DoubtfulCharacter& doubt : line.doubts) {
        Require(doubt.column > 0 && doubt.column < line.text.size());
        Require(line.text[doubt.column] != ' ');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const double rate = Rates[data[0] % Rates.size()];
    std::string error;
    const auto decoder = quorvel::cw::MorseDecoder::Create(rate, error);
    const auto pipeline = quorvel::cw::BeaconPipeline::Create(rate, error);
    Require(decoder != nullptr && pipeline != nullptr);
    std::vector<float> samples((size - 1) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, data + 1 + 2 * i, sizeof value);
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    double last = -1;
    const auto drain = [&] {
        for (const quorvel::cw::MorseEvent& event : decoder->takeEvents()) {
            Require(event.end >= event.start);
            Require(event.kind == quorvel::cw::MorseEvent::Kind::WordGap ||
                    !event.readings.empty());
            Require(event.start >= last - 1e-9);
            last = event.start;
        }
        for (const BeaconLine& line : pipeline->take().lines) {
            CheckLine(line);
        }
    };
    std::size_t at = 0;
    for (std::size_t round = 0; at < samples.size(); ++round) {
        const std::size_t block = 1 + data[round % size] * 37u;
        const std::size_t take = std::min(block, samples.size() - at);
        decoder->push(std::span(samples).subspan(at, take));
        pipeline->push(std::span(samples).subspan(at, take));
        drain();
        at += take;
    }
    decoder->finish();
    pipeline->finish();
    drain();
    return 0;
}
