/*
 * Turns headerless signed 16-bit little-endian PCM into float samples, and times a live stream of
 * it by the wall clock. RawPcmSamples carries one odd trailing byte from a block into the next
 * call. ArrivalClock counts samples as blocks arrive and notes when the last one came; it dates a
 * position by subtracting the audio that followed it.
 */
#include "raw_pcm.h"

#include <cmath>

namespace quorvel::cw {

namespace {

/// The magnitude of a 16-bit sample at full scale.
constexpr float FullScale = 32768;

// The two bytes are joined and read as signed: 0x00 then 0x80 gives -32768, so -1.0.
float Sample(std::uint8_t low, std::uint8_t high) {
    return static_cast<float>(
               static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8))) /
           FullScale;
}

} // namespace

std::span<const float> RawPcmSamples::convert(std::string_view bytes) {
    samples_.clear();
    std::size_t at = 0;
    // A byte held from the last call is the low half. A one-byte block completes it and holds
    // nothing.
    if (heldLowByte_ && !bytes.empty()) {
        samples_.push_back(Sample(*heldLowByte_, static_cast<std::uint8_t>(bytes[0])));
        heldLowByte_.reset();
        at = 1;
    }
    for (; at + 1 < bytes.size(); at += 2) {
        samples_.push_back(
            Sample(static_cast<std::uint8_t>(bytes[at]), static_cast<std::uint8_t>(bytes[at + 1])));
    }
    if (at < bytes.size()) {
        heldLowByte_ = static_cast<std::uint8_t>(bytes[at]);
    }
    return samples_;
}

ArrivalClock::ArrivalClock(double sampleRate, WallClock wallClock)
    : sampleRate_(sampleRate), wallClock_(std::move(wallClock)) {}

void ArrivalClock::received(std::size_t samples) {
    samples_ += static_cast<std::int64_t>(samples);
    lastArrival_ = wallClock_();
}

ReceptionTime ArrivalClock::at(double seconds) const {
    // Example: 48000 samples at 8000 Hz, asked for 2 seconds, gives 4 seconds before the last
    // arrival.
    const std::chrono::duration<double> after(static_cast<double>(samples_) / sampleRate_ -
                                              seconds);
    const auto time =
        lastArrival_ - std::chrono::duration_cast<std::chrono::system_clock::duration>(after);
    // floor rounds toward the earlier second.
    return ReceptionTime::Utc(std::chrono::floor<std::chrono::seconds>(time));
}

} // namespace quorvel::cw
