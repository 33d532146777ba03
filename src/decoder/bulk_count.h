// Counting a stretch of whole lines many bytes per step instead of one line after another: what
// the streaming decoder does with most of a long log, whose lines beyond the tables' capacity
// only count by their first two bytes. Internal to the decoder library.
#pragma once

#include "channel_map.h"
#include "line_reading.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Lanes wider than SSE2's, chosen at run time, where the compiler can build a function for an
// instruction set the rest of the program may not use. Not on Windows: GCC cannot align the stack
// there for the 32-byte registers it may spill, and an aligned move to a misaligned slot faults.
#if defined(QUORVEL_HAVE_SSE2) && (defined(__GNUC__) || defined(__clang__)) &&                     \
    (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define QUORVEL_HAVE_AVX2_LANES 1
#endif

namespace quorvel::detail {

/// The most steps one count takes: each lane counts its lines in one byte.
inline constexpr std::ptrdiff_t BulkSteps = 255;

/// What a stretch holds.
struct BulkCount {
    std::array<std::int64_t, FrameTypeCount> kinds{}; ///< lines starting with each kind's tag
    std::int64_t lines = 0;
    /// The first byte whose line the count cannot judge by its first two bytes: a byte of a
    /// non-ASCII character, the start of a line whose first or next byte is a space, or of a
    /// line that starts with "#" (it may be a time line, whose time the lines after it take). The
    /// count stops at its step, leaving the figures above incomplete; null when there is none.
    const unsigned char* irregular = nullptr;
    /// For each step, a bit for each lane where a line starts as every callsign does: the lines
    /// the header can come from.
    std::array<std::uint32_t, BulkSteps> callsignStarts{};
};

/// One way of counting: its bytes per step and its function. `count(a, b, result)` counts the
/// lines of [a, b): `a` starts a line whatever the byte before it, `b` follows a line break and
/// is not the LF of a CR LF; a[-1] and the `width` bytes from `b` must be readable, and the
/// stretch takes at most BulkSteps steps.
struct BulkCounter {
    int width;
    void (*count)(const unsigned char* a, const unsigned char* b, BulkCount& result);
};

/// The ways this processor can count, narrowest first; empty without SSE2. They all give the
/// same figures: tests compare them.
std::span<const BulkCounter> BulkCounters();

#ifdef QUORVEL_HAVE_AVX2_LANES
/// The count with 32 lanes: only for processors with AVX2.
void CountWithAvx2Lanes(const unsigned char* a, const unsigned char* b, BulkCount& result);
#endif

} // namespace quorvel::detail
