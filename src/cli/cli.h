/// @brief The command-line decoder, as a function of its arguments and streams so that tests
/// run it in-process.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string_view>

namespace quorvel {

/// @brief The command's name, which begins each of its messages.
inline constexpr std::string_view Program = "quorvel-decode";

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFindings = 1; ///< --check found probably miscopied lines
inline constexpr int ExitUsage = 2;    ///< unreadable file or recording, or unknown option

/// @brief What the program knows of where its output goes.
struct Terminal {
    /// Standard error is a terminal: long work shows its progress there.
    bool errorIsTerminal = false;
};

/// @brief Runs `quorvel-decode` with `arguments` (without the program name); `input` stands for
/// standard input. Returns the exit status.
int RunDecodeCommand(std::span<const std::string_view> arguments, std::istream& input,
                     std::ostream& output, std::ostream& error, const Terminal& terminal = {});

} // namespace quorvel
