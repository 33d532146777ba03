// Feeds arbitrary bytes to the Morse decoder and the beacon reader as audio: the first byte
// picks a sample rate, the rest are 16-bit samples, pushed in blocks whose sizes the bytes
// also pick. Checks that every character has a reading and that times never run backwards.
#include "beacon_reader.h"
#include "morse_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr std::array<double, 4> Rates{8000, 11025, 44100, 192000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::string error;
    const auto decoder = quorvel::cw::MorseDecoder::Create(Rates[data[0] % Rates.size()], error);
    Require(decoder != nullptr);
    std::vector<float> samples((size - 1) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, data + 1 + 2 * i, sizeof value);
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    quorvel::cw::BeaconReader reader;
    double last = -1;
    const auto drain = [&] {
        const std::vector<quorvel::cw::MorseEvent> events = decoder->takeEvents();
        for (const quorvel::cw::MorseEvent& event : events) {
            Require(event.end >= event.start);
            Require(event.kind == quorvel::cw::MorseEvent::Kind::WordGap ||
                    !event.readings.empty());
            Require(event.start >= last - 1e-9);
            last = event.start;
        }
        reader.push(events);
    };
    std::size_t at = 0;
    for (std::size_t round = 0; at < samples.size(); ++round) {
        const std::size_t block = 1 + data[round % size] * 37u;
        const std::size_t take = std::min(block, samples.size() - at);
        decoder->push(std::span(samples).subspan(at, take));
        drain();
        at += take;
    }
    decoder->finish();
    drain();
    reader.finish();
    for (const quorvel::cw::BeaconLine& line : reader.takeLines()) {
        Require(line.end >= line.start);
    }
    return 0;
}
