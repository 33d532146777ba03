/*
 * Converts UTF-8 bytes to UTF-16 one sequence at a time. A leading byte-order mark is dropped. A
 * bad sequence becomes a single U+FFFD, and decoding resumes at the first byte that could not
 * belong to it.
 */
#include "utf8.h"

namespace quorvel {
namespace {

constexpr char16_t Replacement = u'\uFFFD';

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    std::u16string text;
    // UTF-16 never needs more units than there are UTF-8 bytes: four bytes become at most two
    // units.
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Sequence length and the smallest code point it may carry (shorter forms are overlong).
        int length = 0;
        char32_t minimum = 0;
        char32_t code = 0;
        // A stray continuation byte (0x80-0xBF) or a byte 0xF8-0xFF leaves length 0. It consumes
        // one byte and gives one U+FFFD.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, code = lead & 0x07;
        }
        int taken = 1;
        // Stops at the first byte that is not a continuation, without consuming it. "\xE2\x82A"
        // gives one U+FFFD for two bytes, then 'A'.
        while (length > 0 && taken < length && i + static_cast<std::size_t>(taken) < bytes.size() &&
               IsContinuation(
                   static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(taken)]))) {
            code = (code << 6) |
                   (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(taken)]) & 0x3F);
            ++taken;
        }
        i += static_cast<std::size_t>(taken);
        // Overlong forms such as C0 80 (code 0, below the minimum 0x80) are replaced, as are
        // encoded surrogates and codes above U+10FFFF.
        if (length == 0 || taken < length || code < minimum || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            text += Replacement;
        } else if (code >= 0x10000) {
            // Surrogate pair example: U+1F600 less 0x10000 is 0xF600, giving high 0xD800+0x3D =
            // 0xD83D and low 0xDC00+0x200 = 0xDE00.
            code -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (code >> 10));
            text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            text += static_cast<char16_t>(code);
        }
    }
    return text;
}

} // namespace quorvel
