/// @brief What an input is, judged by its first bytes and never by its name: a recording in a
/// known audio container, or text. The window and the command-line decoder both follow this one
/// rule, so a file that is not what it seems is never read as data.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::cw {

/// @brief Bytes enough to recognise every container ContainerOf knows.
inline constexpr std::size_t ContentProbeBytes = 64;

/// @brief The audio containers told apart where it matters: Ogg and MPEG audio are checked for
/// a cut-off end by their own structure; every other container says its length in its header.
enum class Container : unsigned char { None, Ogg, Mpeg, Other };

/// @brief The audio container these first bytes of an input begin (up to ContentProbeBytes
/// are looked at), or None when they begin no known container: text, or bytes no audio reader
/// knows. A file that begins a container is a recording even when it cannot be read: it is then
/// reported as damaged, never read as text.
Container ContainerOf(std::string_view start);

/// @brief Whether the first bytes of an input begin a recording.
inline bool IsRecordingContent(std::string_view start) {
    return ContainerOf(start) != Container::None;
}

/// @brief Text holds no NUL byte: a log with one is refused with NotTextReason. Raw audio on a
/// pipe is the usual cause, and it has an input of its own.
inline bool HoldsNul(std::string_view bytes) {
    return bytes.find('\0') != std::string_view::npos;
}

/// @brief Why an input holding NUL bytes is refused, in both front ends.
inline constexpr std::string_view NotTextReason =
    "not a text log: it holds NUL bytes (raw 16-bit audio is read by quorvel-decode --raw RATE)";

} // namespace quorvel::cw
