/// @brief The command-line decoder's input, told by its content to be a log or a recording,
/// whether a named file or a stream read once (standard input, a FIFO): a log's text streams on
/// as it is read, a recording's Morse is decoded to beacon text first.
#pragma once

#include "block_reading.h"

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

/// @brief Reads the input named by `file` (standard input `standardInput` when absent or "-")
/// and hands its beacon text on to `take`: a log's bytes as they are read, or the lines
/// recovered from a recording, "\n" after each. When `progress` is given (standard error on a
/// terminal), a recording's decoding shows there on one line, cleared at the end.
InputRead ReadInput(std::optional<std::string_view> file, std::istream& standardInput,
                    const BlockSink& take, std::ostream* progress);

} // namespace quorvel
