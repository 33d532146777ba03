/*
 * Decodes UTF-8 with one rule for malformed sequences, which both the whole-text conversion and
 * the block readers share through ReadUtf8Char. Utf8ToUtf16 loops over that rule to build UTF-16
 * text, counting the replacements and keeping the offset of the first. PlaceOf then turns that
 * offset into a line and column, and Utf8Notice puts the count and place into words.
 */
#include "utf8.h"

#include "line_reading.h"

namespace quorvel {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

/// The line and column of a code unit of the text, lines ending at any line break.
TextPlace PlaceOf(std::u16string_view text, std::size_t offset) {
    std::int64_t line = 1;
    std::size_t start = 0;
    for (;;) {
        const detail::LineEnd end = detail::FindLineEnd(text, start, LineBreaks::Any);
        if (end.next == std::u16string_view::npos || end.next > offset) {
            break;
        }
        start = end.next;
        ++line;
    }
    return {line, static_cast<std::int64_t>(offset - start) + 1};
}

} // namespace

Utf8Char ReadUtf8Char(std::string_view bytes, bool atEnd) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return {lead, 1, false};
    }
    // Sequence length and the smallest code point it may carry (shorter forms are overlong).
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t code = 0;
    // A continuation byte or an F8..FF lead matches none of these forms and keeps length 0. It is
    // then read as a malformed sequence of one byte.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    }
    std::size_t taken = 1;
    // Takes only continuation bytes, up to the announced length. For E2 82 41 it takes two bytes
    // and gives U+FFFD, leaving 41 to be read as 'A'.
    while (taken < length && taken < bytes.size() &&
           IsContinuation(static_cast<unsigned char>(bytes[taken]))) {
        code = (code << 6) | (static_cast<unsigned char>(bytes[taken]) & 0x3F);
        ++taken;
    }
    // A sequence cut short by the end of bytes that may still be continued gives length 0, so the
    // caller can wait for more bytes.
    if (taken < length && taken == bytes.size() && !atEnd) {
        return {0, 0, false};
    }
    // An overlong form such as C0 80 carries code 0, below 0x80, and is read as one malformed
    // sequence of both bytes.
    if (length == 0 || taken < length || code < minimum || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return {ReplacementCharacter, taken, true};
    }
    return {code, taken, false};
}

std::u16string Utf8ToUtf16(std::string_view bytes, Utf8Replacements* replacements) {
    if (bytes.starts_with(ByteOrderMark)) {
        bytes.remove_prefix(ByteOrderMark.size());
    }
    std::u16string text;
    // Each byte gives at most one code unit: four-byte characters give two units and any malformed
    // sequence takes at least one byte.
    text.reserve(bytes.size());
    std::int64_t count = 0;
    std::size_t first = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            text += static_cast<char16_t>(bytes[i]);
            ++i;
            continue;
        }
        const Utf8Char c = ReadUtf8Char(bytes.substr(i), true);
        i += c.length;
        // Keeps the UTF-16 offset of the first replacement; its line and column are worked out
        // once, after the whole text is converted.
        if (c.malformed && count++ == 0) {
            first = text.size();
        }
        PutUtf16(c.code, [&text](char16_t unit) { text += unit; });
    }
    if (replacements != nullptr) {
        *replacements = {count, count > 0 ? PlaceOf(text, first) : TextPlace{}};
    }
    return text;
}

std::string Utf8Notice(std::string_view name, const Utf8Replacements& replacements) {
    if (replacements.count == 0) {
        return {};
    }
    const std::string place = "line " + std::to_string(replacements.first.line) + ", column " +
                              std::to_string(replacements.first.column);
    // One replacement gets singular wording, naming its place; more name the first.
    if (replacements.count == 1) {
        return std::string(name) + ": 1 invalid UTF-8 sequence read as U+FFFD, at " + place;
    }
    return std::string(name) + ": " + std::to_string(replacements.count) +
           " invalid UTF-8 sequences read as U+FFFD, the first at " + place;
}

} // namespace quorvel
