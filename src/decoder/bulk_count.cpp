/*
 * Supplies the 16-lane SSE2 operations that the shared lane template counts with, and lists the
 * counters this processor can run: SSE2 whenever it is built, the 32-lane AVX2 counter only when
 * the processor reports AVX2, and none without SSE2.
 */
#include "bulk_count.h"

#ifdef QUORVEL_HAVE_SSE2
#define QUORVEL_LANES_TARGET
#include "bulk_count_lanes.h"
#endif

namespace quorvel::detail {

#ifdef QUORVEL_HAVE_SSE2
namespace {

/// 16 lanes: every x86-64 processor has them.
struct Sse2Lanes {
    using Vector = __m128i;
    static constexpr int Width = 16;

    static Vector Load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Vector Splat(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
    static Vector Zero() { return _mm_setzero_si128(); }
    // Lane 0 is all ones and every other lane is zero, which marks the stretch's first byte as a
    // line start.
    static Vector FirstLane() { return _mm_cvtsi32_si128(0xFF); }
    static Vector LanesBelow(int n) {
        // The signed compare gives all ones where n exceeds the lane index: with n = 5, lanes 0 to
        // 4 are set and 5 to 15 are clear.
        return _mm_cmpgt_epi8(Splat(n),
                              _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }
    static Vector Equal(Vector x, Vector y) { return _mm_cmpeq_epi8(x, y); }
    static Vector And(Vector x, Vector y) { return _mm_and_si128(x, y); }
    static Vector Or(Vector x, Vector y) { return _mm_or_si128(x, y); }
    /// y without the lanes of x.
    static Vector AndNot(Vector x, Vector y) { return _mm_andnot_si128(x, y); }
    static Vector Subtract(Vector x, Vector y) { return _mm_sub_epi8(x, y); }
    /// The sign bit of each lane.
    static std::uint32_t Bits(Vector x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); }
    /// The sum of the lanes' bytes.
    static std::int64_t Sum(Vector x) {
        // Each 8-byte half sums into its own 64-bit lane, at most 8 × 255 = 2040, and the two
        // halves are added.
        const __m128i sums = _mm_sad_epu8(x, Zero());
        return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    }
};

} // namespace

std::span<const BulkCounter> BulkCounters() {
#ifdef QUORVEL_HAVE_AVX2_LANES
    static constexpr std::array<BulkCounter, 2> Counters{
        {{Sse2Lanes::Width, CountWithLanes<Sse2Lanes>}, {32, CountWithAvx2Lanes}}};
    // Being static, the processor is asked only on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Taking only the first entry leaves just the SSE2 counter, which keeps the list narrowest
    // first.
    return std::span(Counters).first(avx2 ? 2 : 1);
#else
    static constexpr std::array<BulkCounter, 1> Counters{
        {{Sse2Lanes::Width, CountWithLanes<Sse2Lanes>}}};
    return Counters;
#endif
}

#else

std::span<const BulkCounter> BulkCounters() {
    return {};
}

#endif

} // namespace quorvel::detail
