/// @brief Raw audio as receivers and sound tools pipe it (rtl_fm, arecord, parec, the UDP audio
/// of SDR programs): signed 16-bit little-endian mono PCM without a header, and the wall clock
/// that times a live stream of it.
#pragma once

#include "decode_recording.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::cw {

/// @brief Turns the bytes of the stream, in blocks of any size, into samples; a sample split
/// between two blocks is completed from the next.
class RawPcmSamples {
public:
    /// @brief The samples the bytes complete, full scale 1; valid until the next call.
    std::span<const float> convert(std::string_view bytes);

private:
    std::vector<float> samples_;
    std::optional<std::uint8_t> heldLowByte_;
};

/// @brief Times a live stream by the wall clock: the audio received so far ended at the moment
/// its last block arrived, so a line is timed by how much audio came after it, which holds
/// however late it is decoded and across gaps in the stream (a squelch that sends nothing).
class ArrivalClock {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    explicit ArrivalClock(
        double sampleRate, WallClock wallClock = [] { return std::chrono::system_clock::now(); });

    /// @brief `samples` more have arrived, now.
    void received(std::size_t samples);
    /// @brief The UTC time of the audio at `seconds` from the first sample, whole seconds.
    ReceptionTime at(double seconds) const;
    AudioClock clock() const {
        return [this](double seconds) { return at(seconds); };
    }

private:
    double sampleRate_;
    WallClock wallClock_;
    std::int64_t samples_ = 0;
    std::chrono::system_clock::time_point lastArrival_{};
};

} // namespace quorvel::cw
