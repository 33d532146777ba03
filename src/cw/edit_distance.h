/// @brief How far apart two texts are: the fewest insertions, deletions and substitutions that
/// turn one into the other. The beacon reader weighs dot-dash patterns with it, the benchmark
/// scores decoded text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::cw {

inline std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Two rows of the distance table.
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace quorvel::cw
