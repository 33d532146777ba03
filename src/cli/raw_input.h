/// @brief Raw audio given to the command-line decoder with --raw: read as it arrives and
/// decoded line by line, timed by the wall clock when it is a live stream.
#pragma once

#include "block_reading.h"
#include "decode_recording.h"

#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <string>

namespace quorvel {

/// @brief How raw audio is read and where its lines go.
struct RawAudioOptions {
    double sampleRate = 0;
    /// A live stream (standard input, a pipe, a device), whose lines the wall clock times
    /// unless its start is given.
    bool live = true;
    /// When the audio started; for audio of the past without it, lines are timed by their
    /// offset into it.
    std::optional<std::chrono::sys_seconds> start;
    std::function<std::chrono::system_clock::time_point()> wallClock;
    /// Each line of the recovered text, as soon as it is complete.
    cw::RecoveredLineSink onLine;
    StopRequested stop;
    /// What the Morse reader knew of each doubtful line, just before the line.
    cw::DoubtSink onDoubt{};
};

/// @brief What reading raw audio came to.
struct RawAudioRead {
    /// Why reading failed or was refused; the lines until then were handed on.
    std::optional<std::string> failure;
    /// The audio was refused without being decoded.
    bool refused = false;
    bool heardCharacters = false;
};

/// @brief Decodes raw audio from `input` as it arrives, up to its end or a stop; what the
/// decoder still holds then is finished and handed on too. A stream that starts like a
/// recording, which has a format of its own, is refused.
RawAudioRead DecodeRawAudio(std::istream& input, const RawAudioOptions& options);

} // namespace quorvel
