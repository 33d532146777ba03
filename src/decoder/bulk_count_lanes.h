// The bulk count written once for lanes of any width. A width's source defines
// QUORVEL_LANES_TARGET (the instruction set its functions are built for) and a lanes type, then
// includes this file. The functions here are templates on the lanes type, so sources built for
// different instruction sets never share a compiled function. Internal to the decoder library.
#pragma once

#include "bulk_count.h"
#include "frame_tables.h"
#include "log_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#ifndef QUORVEL_LANES_TARGET
#error "define QUORVEL_LANES_TARGET before including bulk_count_lanes.h"
#endif

namespace quorvel::detail {

/// How every callsign starts: a line starting otherwise is never a callsign line.
inline constexpr std::u16string_view CallsignStart = Callsigns[0].text.substr(0, 2);
static_assert(std::all_of(Callsigns.begin(), Callsigns.end(),
                          [](const Callsign& callsign) {
                              return callsign.text.starts_with(CallsignStart);
                          }) &&
                  std::all_of(CallsignStart.begin(), CallsignStart.end(),
                              [](char16_t c) { return c >= u'A' && c <= u'Z'; }),
              "every callsign starts with the same two capital letters");

/// Character `at` of each kind's tag, ORed with `bits`.
consteval std::array<unsigned char, FrameTypeCount> TagBytes(std::size_t at, unsigned char bits) {
    std::array<unsigned char, FrameTypeCount> bytes{};
    for (const FrameKind& kind : FrameKinds) {
        bytes[Index(kind.type)] = static_cast<unsigned char>(kind.tag[at] | bits);
    }
    return bytes;
}

/// Each kind's tag letter in lower case, which a byte ORed with 0x20 equals exactly when it is
/// that letter in either case, and its digit.
inline constexpr auto TagLetters = TagBytes(0, 0x20);
inline constexpr auto TagDigits = TagBytes(1, 0);

/// How far ahead of a step its bytes are asked for: the next stretch, whether the block came from
/// the other core's cache or from memory.
inline constexpr std::ptrdiff_t PrefetchDistance = 8192;

/// The count with each kind's counter written out, so that the counters stay in registers.
template <typename Lanes, std::size_t... Kind>
QUORVEL_LANES_TARGET void CountLanes(const unsigned char* a, const unsigned char* b,
                                     BulkCount& count, std::index_sequence<Kind...>) {
    using Vector = typename Lanes::Vector;
    const Vector caseBit = Lanes::Splat(0x20);
    const Vector lf = Lanes::Splat('\n');
    const Vector cr = Lanes::Splat('\r');
    const Vector space = Lanes::Splat(' ');
    const Vector timeLineStart = Lanes::Splat(TimeLineMark);
    const Vector callsignFirst = Lanes::Splat(CallsignStart[0] | 0x20);
    const Vector callsignSecond = Lanes::Splat(CallsignStart[1] | 0x20);
    const Vector all = Lanes::Equal(lf, lf);

    Vector kinds[FrameTypeCount] = {((void)Kind, Lanes::Zero())...};
    Vector lines = Lanes::Zero();
    // `a` starts a line whatever the byte before it (it may end a U+2028).
    Vector alsoStart = Lanes::FirstLane();
    count.irregular = nullptr;
    std::size_t step = 0;
    for (const unsigned char* q = a; q < b; q += Lanes::Width, ++step) {
        const Vector inStretch =
            b - q >= Lanes::Width ? all : Lanes::LanesBelow(static_cast<int>(b - q));
        _mm_prefetch(reinterpret_cast<const char*>(q) + PrefetchDistance, _MM_HINT_T0);
        const Vector previous = Lanes::Load(q - 1);
        const Vector current = Lanes::Load(q);
        const Vector next = Lanes::Load(q + 1);
        // A line starts after LF, and after CR unless a LF follows it.
        const Vector start = Lanes::And(
            inStretch, Lanes::Or(alsoStart, Lanes::Or(Lanes::Equal(previous, lf),
                                                      Lanes::AndNot(Lanes::Equal(current, lf),
                                                                    Lanes::Equal(previous, cr)))));
        alsoStart = Lanes::Zero();
        // The sign bit is set in every byte of a non-ASCII character. A line that may be a time
        // line is read on its own: the lines after it take its time.
        const Vector irregular =
            Lanes::Or(Lanes::And(current, inStretch),
                      Lanes::And(start, Lanes::Or(Lanes::Or(Lanes::Equal(current, space),
                                                            Lanes::Equal(current, timeLineStart)),
                                                  Lanes::Equal(next, space))));
        if (const std::uint32_t bits = Lanes::Bits(irregular); bits != 0) {
            count.irregular = q + std::countr_zero(bits);
            return;
        }
        lines = Lanes::Subtract(lines, start);
        const Vector first = Lanes::And(start, Lanes::Or(current, caseBit));
        ((kinds[Kind] = Lanes::Subtract(
              kinds[Kind], Lanes::And(Lanes::Equal(first, Lanes::Splat(TagLetters[Kind])),
                                      Lanes::Equal(next, Lanes::Splat(TagDigits[Kind]))))),
         ...);
        count.callsignStarts[step] =
            Lanes::Bits(Lanes::And(Lanes::Equal(first, callsignFirst),
                                   Lanes::Equal(Lanes::Or(next, caseBit), callsignSecond)));
    }
    ((count.kinds[Kind] = Lanes::Sum(kinds[Kind])), ...);
    count.lines = Lanes::Sum(lines);
}

template <typename Lanes>
QUORVEL_LANES_TARGET void CountWithLanes(const unsigned char* a, const unsigned char* b,
                                         BulkCount& count) {
    static_assert(Lanes::Width <= 32, "a step's lanes fit BulkCount::callsignStarts");
    CountLanes<Lanes>(a, b, count, std::make_index_sequence<FrameTypeCount>{});
}

} // namespace quorvel::detail
