// A text held as blocks, as the window's input box holds it, edited alike in a plain copy and in
// the kept per-line results: for the tests and the fuzzer.
#pragma once

#include "decoded_lines.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

/// The text a box holding these blocks gives: the blocks joined by paragraph separators.
inline std::u16string Joined(const std::vector<std::u16string>& blocks) {
    std::u16string text;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        text += (i == 0 ? u"" : u"\u2029") + blocks[i];
    }
    return text;
}

/// Replaces blocks in the copy and in the kept lines alike.
inline void Replace(std::vector<std::u16string>& blocks, DecodedLines& lines, std::size_t first,
                    std::size_t removed, const std::vector<std::u16string>& added) {
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                 blocks.begin() + static_cast<std::ptrdiff_t>(first + removed));
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(first), added.begin(), added.end());
    lines.replace(first, removed, added.size(),
                  [&added](std::size_t i) { return std::u16string_view(added[i]); });
}

} // namespace quorvel::test
