/*
 * Normalises a log's bytes as they stream in. ASCII and well-formed UTF-8 go out in unbroken runs;
 * a CR becomes "\n", and an LF straight after it is dropped. Malformed sequences become U+FFFD,
 * and U+2028 and U+2029 become "\n". A multi-byte sequence cut off at the end of a block is held
 * in carry_. The next push first completes it through character() and then writes the rest with
 * write(). afterCr_ carries the CR LF pairing across those calls and blocks.
 */
#include "text_output.h"

#include <optional>

namespace quorvel {
namespace {

/// What a character is written as when not as its own bytes: U+FFFD for a malformed sequence,
/// "\n" for a line or paragraph separator.
std::optional<std::string_view> Rewritten(const Utf8Char& character) {
    if (character.malformed) {
        return ReplacementCharacterUtf8;
    }
    if (character.code == LineSeparator || character.code == ParagraphSeparator) {
        return "\n";
    }
    return std::nullopt;
}

} // namespace

void TextOutput::push(std::string_view bytes) {
    write(carry_.start(bytes,
                       [this](const Utf8Char& c, std::string_view from) { character(c, from); }));
}

void TextOutput::finish() {
    carry_.finish([this](const Utf8Char& c, std::string_view from) { character(c, from); });
    out_.flush();
}

void TextOutput::character(const Utf8Char& character, std::string_view bytes) {
    // A completed carried character is never an LF, so it ends any pending CR LF pair.
    afterCr_ = false;
    out_ << Rewritten(character).value_or(bytes);
}

void TextOutput::write(std::string_view bytes) {
    std::size_t plain = 0; // start of the run of bytes written as they are
    std::size_t at = 0;
    const auto flush = [&] {
        out_.write(bytes.data() + plain, static_cast<std::streamsize>(at - plain));
    };
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x20 && byte < 0x80) {
            afterCr_ = false;
            ++at;
            continue;
        }
        // The CR already gave the "\n", so this LF is skipped. "a\r" followed by "\nb" writes
        // "a\nb", even across blocks.
        if (byte == '\n' && afterCr_) {
            flush();
            afterCr_ = false;
            plain = ++at;
            continue;
        }
        afterCr_ = false;
        if (byte == '\r') {
            flush();
            out_.put('\n');
            afterCr_ = true;
            plain = ++at;
            continue;
        }
        // A lone LF, a tab and other control bytes stay in the run as they are.
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char character = ReadUtf8Char(bytes.substr(at), false);
        // A zero length is taken as a sequence this block cuts off. Its bytes wait in carry_ for
        // the next push, or for finish, which writes them as U+FFFD.
        if (character.length == 0) {
            flush();
            carry_.hold(bytes.substr(at));
            return;
        }
        if (const std::optional<std::string_view> rewritten = Rewritten(character)) {
            flush();
            out_ << *rewritten;
            at += character.length;
            plain = at;
            continue;
        }
        // A well-formed character that is not a separator stays in the plain run, with no write of
        // its own.
        at += character.length;
    }
    flush();
}

} // namespace quorvel
