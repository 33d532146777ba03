/// @brief The command-line decoder's input, told by its content to be a log or a recording,
/// whether a named file or a stream read once (standard input, a FIFO): a log's text streams on
/// as it is read, a recording's Morse is decoded to beacon text first.
#pragma once

#include "block_reading.h"
#include "decode_recording.h"

#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel {

/// @brief What reading the input gave besides its text.
struct InputRead {
    /// The input's name in messages: the file as given, or "standard input".
    std::string name;
    /// Why the input could not be read in full, naming it ("pass.ogg: truncated recording:
    /// ..."), or nothing when all went well.
    std::optional<std::string> failure;
    /// Whether the text handed on counts despite the failure: a recording cut short keeps the
    /// lines recovered before the cut; a refused input gave nothing that counts.
    bool textCounts = true;
};

/// @brief How the input is read, beside what it is.
struct InputOptions {
    /// Asked now and then: true ends the input there, as if it had ended (a recording's lines
    /// still held are finished).
    StopRequested stop;
    /// When a recording started, over what it says itself (see cw::RecordingDecodeOptions).
    std::optional<std::chrono::sys_seconds> recordingStart;
    /// The clock that dates a recording arriving on a stream by when it began to arrive, when
    /// it says nothing of its start.
    std::function<std::chrono::system_clock::time_point()> wallClock;
    /// Standard error on a terminal: a recording's decoding shows there on one line, cleared
    /// at the end.
    std::ostream* progress = nullptr;
    /// Called once the input turns out to be a recording, before the first of its lines.
    std::function<void()> onRecording;
    /// Learns what the Morse reader knew of each doubtful line of a recording, before the line.
    cw::DoubtSink onDoubt;
};

/// @brief Reads the input named by `file` (standard input `standardInput` when absent or "-")
/// and hands its beacon text on to `take`: a log's bytes as they are read, or each line of the
/// text recovered from a recording, time lines included, "\n" after it, as soon as it is
/// decoded.
InputRead ReadInput(std::optional<std::string_view> file, std::istream& standardInput,
                    const BlockSink& take, const InputOptions& options);

} // namespace quorvel
