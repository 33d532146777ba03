/// @brief --text: the beacon text as the window's input box would hold it.
#pragma once

#include "utf8.h"

#include <ostream>
#include <string_view>

namespace quorvel {

/// @brief Writes a log's text as it streams in, in blocks of any size: UTF-8, each malformed
/// sequence as U+FFFD, every line break (CR LF, CR, LF, U+2028, U+2029) as one "\n", without a
/// leading byte-order mark; a character or a CR LF may run on from one block into the next.
class TextOutput {
public:
    explicit TextOutput(std::ostream& out) : out_(out) {}

    void push(std::string_view bytes);
    /// The text has ended: a character cut off by its end is written as U+FFFD.
    void finish();

private:
    /// Writes the rest of a block, once what ran on from the last one is written.
    void write(std::string_view bytes);
    /// Writes a character completed from the bytes held of the last block, or read at the end.
    void character(const Utf8Char& character, std::string_view bytes);

    std::ostream& out_;
    Utf8Carry carry_;
    bool afterCr_ = false; ///< a CR was written as "\n": an LF right after it is the same break
};

} // namespace quorvel
