/// @brief The command-line decoder, as a function of its arguments and streams so that tests
/// run it in-process.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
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

/// @brief What the program knows of the world it runs in.
struct Surroundings {
    /// Standard error is a terminal: long work shows its progress there.
    bool errorIsTerminal = false;
    /// Set (by a signal handler) when the program is asked to stop: what the decoder still
    /// holds is finished and written, as if the input had ended there, and the command ends
    /// with success.
    const std::atomic<bool>* stopRequested = nullptr;
    /// The wall clock that times a live stream's lines.
    std::function<std::chrono::system_clock::time_point()> wallClock = [] {
        return std::chrono::system_clock::now();
    };
};

/// @brief Runs `quorvel-decode` with `arguments` (without the program name); `input` stands for
/// standard input. Returns the exit status.
int RunDecodeCommand(std::span<const std::string_view> arguments, std::istream& input,
                     std::ostream& output, std::ostream& error,
                     const Surroundings& surroundings = {});

} // namespace quorvel
