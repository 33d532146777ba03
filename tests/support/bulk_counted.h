// What a way of counting lines in bulk finds in a stretch, its places as offsets into the
// stretch, so that counts of different widths compare: for the tests and the fuzzer.
#pragma once

#include "bulk_count.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

inline constexpr std::ptrdiff_t NoPlace = -1;

struct BulkCounted {
    std::array<std::int64_t, FrameTypeCount> kinds{};
    std::int64_t lines = 0;
    std::ptrdiff_t irregular = NoPlace; ///< when set, the figures above are left out
    std::vector<std::ptrdiff_t> callsignStarts;
    friend bool operator==(const BulkCounted&, const BulkCounted&) = default;
};

inline void PrintTo(const BulkCounted& counted, std::ostream* out) {
    if (counted.irregular != NoPlace) {
        *out << "irregular at " << counted.irregular;
        return;
    }
    *out << counted.lines << " lines, kinds";
    for (const std::int64_t kind : counted.kinds) {
        *out << ' ' << kind;
    }
    *out << ", callsigns at";
    for (const std::ptrdiff_t start : counted.callsignStarts) {
        *out << ' ' << start;
    }
}

/// Counts `stretch` (it must end with a line break) with `before` the byte ahead of it and
/// `after` the bytes behind it, padded as far as a step reads.
inline BulkCounted CountInBulk(const detail::BulkCounter& counter, char before,
                               std::string_view stretch, std::string_view after) {
    std::string bytes = before + std::string(stretch) + std::string(after);
    bytes.resize(
        std::max(bytes.size(), 1 + stretch.size() + static_cast<std::size_t>(counter.width)), 'x');
    const auto* a = reinterpret_cast<const unsigned char*>(bytes.data()) + 1;
    detail::BulkCount count;
    counter.count(a, a + stretch.size(), count);
    BulkCounted counted;
    if (count.irregular != nullptr) {
        counted.irregular = count.irregular - a;
        return counted;
    }
    counted.kinds = count.kinds;
    counted.lines = count.lines;
    const auto width = static_cast<std::size_t>(counter.width);
    for (std::size_t step = 0; step * width < stretch.size(); ++step) {
        for (std::size_t lane = 0; lane < width; ++lane) {
            if ((count.callsignStarts[step] >> lane & 1) != 0) {
                counted.callsignStarts.push_back(static_cast<std::ptrdiff_t>(step * width + lane));
            }
        }
    }
    return counted;
}

} // namespace quorvel::test
