// The bulk count with 32 lanes, for processors with AVX2: only this file's functions are built
// for that instruction set, and BulkCounters() offers them only where the processor has it.
#include "bulk_count.h"

#ifdef QUORVEL_HAVE_AVX2_LANES
#include <immintrin.h>

#define QUORVEL_LANES_TARGET __attribute__((target("avx2")))
#include "bulk_count_lanes.h"

namespace quorvel::detail {
namespace {

struct Avx2Lanes {
    using Vector = __m256i;
    static constexpr int Width = 32;

    QUORVEL_LANES_TARGET static Vector Load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    QUORVEL_LANES_TARGET static Vector Splat(int byte) {
        return _mm256_set1_epi8(static_cast<char>(byte));
    }
    QUORVEL_LANES_TARGET static Vector Zero() { return _mm256_setzero_si256(); }
    QUORVEL_LANES_TARGET static Vector FirstLane() { return _mm256_set_epi64x(0, 0, 0, 0xFF); }
    QUORVEL_LANES_TARGET static Vector LanesBelow(int n) {
        return _mm256_cmpgt_epi8(
            Splat(n), _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                       18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31));
    }
    QUORVEL_LANES_TARGET static Vector Equal(Vector x, Vector y) { return _mm256_cmpeq_epi8(x, y); }
    QUORVEL_LANES_TARGET static Vector And(Vector x, Vector y) { return _mm256_and_si256(x, y); }
    QUORVEL_LANES_TARGET static Vector Or(Vector x, Vector y) { return _mm256_or_si256(x, y); }
    /// y without the lanes of x.
    QUORVEL_LANES_TARGET static Vector AndNot(Vector x, Vector y) {
        return _mm256_andnot_si256(x, y);
    }
    QUORVEL_LANES_TARGET static Vector Subtract(Vector x, Vector y) {
        return _mm256_sub_epi8(x, y);
    }
    /// The sign bit of each lane.
    QUORVEL_LANES_TARGET static std::uint32_t Bits(Vector x) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
    }
    /// The sum of the lanes' bytes.
    QUORVEL_LANES_TARGET static std::int64_t Sum(Vector x) {
        const __m256i sums = _mm256_sad_epu8(x, Zero());
        const __m128i halves =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
    }
};

} // namespace

QUORVEL_LANES_TARGET void CountWithAvx2Lanes(const unsigned char* a, const unsigned char* b,
                                             BulkCount& count) {
    CountWithLanes<Avx2Lanes>(a, b, count);
}

} // namespace quorvel::detail

#endif
