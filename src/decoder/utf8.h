/// @brief UTF-8 input as every front end reads it: one rule for which bytes form one malformed
/// sequence, each read as U+FFFD, and one notice saying how many there were and where.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
/// What a malformed sequence reads as: U+FFFD, and its UTF-8 bytes.
inline constexpr char32_t ReplacementCharacter = U'\uFFFD';
inline constexpr std::string_view ReplacementCharacterUtf8 = "\xEF\xBF\xBD";
/// The line breaks beyond CR and LF.
inline constexpr char32_t LineSeparator = U'\u2028';
inline constexpr char32_t ParagraphSeparator = U'\u2029';

/// @brief One character read from UTF-8.
struct Utf8Char {
    char32_t code;      ///< the code point; U+FFFD for a malformed sequence
    std::size_t length; ///< bytes it took; 0 when the bytes end before the character can be told
    bool malformed;
};

/// @brief Reads the character that starts `bytes` (not empty). A malformed sequence is a lead
/// byte with the continuation bytes that follow it, up to the length the lead announces, or a
/// byte that leads nothing; overlong forms, surrogates and code points above U+10FFFF are
/// malformed too. Unless `atEnd`, a sequence cut off by the end of `bytes` gives length 0.
Utf8Char ReadUtf8Char(std::string_view bytes, bool atEnd);

/// @brief Passes the UTF-16 code units of a code point to `put`: one, or a surrogate pair for a
/// code point above U+FFFF.
template <typename Put> void PutUtf16(char32_t code, Put&& put) {
    if (code >= 0x10000) {
        const char32_t above = code - 0x10000;
        put(static_cast<char16_t>(0xD800 + (above >> 10)));
        put(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
    } else {
        put(static_cast<char16_t>(code));
    }
}

/// @brief What runs on from one block into the next of a UTF-8 text that arrives in blocks of
/// any size: a byte-order mark at the start, which is dropped, or the start of a character that
/// the end of a block cuts off. Only those few bytes are kept: the next block's first bytes
/// complete the character, and no block is copied.
class Utf8Carry {
public:
    /// Takes the start of the next block. A character it completes goes to
    /// `character(const Utf8Char&, std::string_view bytes)`, its bytes taken from both blocks.
    /// Returns the rest of the block, to read on: empty when the block ended first.
    template <typename Character>
    std::string_view start(std::string_view block, Character&& character);

    /// Keeps the end of a block: the start of a character that ReadUtf8Char cannot tell yet.
    void hold(std::string_view cutOff) { length_ = cutOff.copy(held_.data(), held_.size()); }

    /// The text has ended: what is held goes to `character` as what it reads as there.
    template <typename Character> void finish(Character&& character) {
        std::string_view rest(held_.data(), length_);
        length_ = 0;
        while (!rest.empty()) {
            const Utf8Char c = ReadUtf8Char(rest, true);
            character(c, rest.substr(0, c.length));
            rest.remove_prefix(c.length);
        }
    }

private:
    std::array<char, 4> held_{};
    std::size_t length_ = 0;
    /// Past the start of the text, where a byte-order mark would be.
    bool started_ = false;
};

template <typename Character>
std::string_view Utf8Carry::start(std::string_view block, Character&& character) {
    if (!started_) {
        // A byte-order mark is dropped at the start only; the bytes that may begin one wait.
        while (!block.empty() && length_ < ByteOrderMark.size() &&
               block.front() == ByteOrderMark[length_]) {
            held_[length_++] = block.front();
            block.remove_prefix(1);
        }
        if (length_ == ByteOrderMark.size()) {
            length_ = 0;
        } else if (block.empty()) {
            return block;
        }
        // What was held of a mark that did not come is the start of a cut-off character.
        started_ = true;
    }
    if (length_ == 0) {
        return block;
    }
    std::array<char, 4> joined = held_;
    const std::size_t more = block.copy(joined.data() + length_, joined.size() - length_);
    const Utf8Char c = ReadUtf8Char({joined.data(), length_ + more}, false);
    if (c.length == 0) {
        held_ = joined;
        length_ += more;
        return block.substr(more);
    }
    // The held bytes all belong to this character: each could still continue it.
    const std::size_t fromBlock = c.length - length_;
    length_ = 0;
    character(c, std::string_view(joined.data(), c.length));
    return block.substr(fromBlock);
}

/// @brief A place in a text: 1-based line and column, the column counted in UTF-16 code units
/// as the line check counts them.
struct TextPlace {
    std::int64_t line = 0;
    std::int64_t column = 0;
    friend bool operator==(const TextPlace&, const TextPlace&) = default;
};

/// @brief How many malformed sequences were read as U+FFFD, and where the first one is.
struct Utf8Replacements {
    std::int64_t count = 0;
    TextPlace first;
    friend bool operator==(const Utf8Replacements&, const Utf8Replacements&) = default;
};

/// @brief UTF-8 bytes as UTF-16 code units; a leading byte-order mark is dropped and each
/// malformed sequence becomes U+FFFD, so any bytes decode to something. When `replacements` is
/// given it receives their count and the first one's place, lines ending at any line break.
std::u16string Utf8ToUtf16(std::string_view bytes, Utf8Replacements* replacements = nullptr);

/// @brief "log.txt: 3 invalid UTF-8 sequences read as U+FFFD, the first at line 2, column 5",
/// or an empty text when nothing was replaced.
std::string Utf8Notice(std::string_view name, const Utf8Replacements& replacements);

} // namespace quorvel
