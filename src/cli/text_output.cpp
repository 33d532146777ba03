#include "text_output.h"

#include "utf8.h"

namespace quorvel {

void TextOutput::push(std::string_view bytes) {
    if (!pending_.empty()) {
        // Only the few bytes of one character or of the byte-order mark are ever pending.
        pending_.append(bytes);
        const std::string joined = std::move(pending_);
        pending_.clear();
        write(joined, false);
        return;
    }
    write(bytes, false);
}

void TextOutput::finish() {
    const std::string rest = std::move(pending_);
    pending_.clear();
    write(rest, true);
    out_.flush();
}

void TextOutput::write(std::string_view bytes, bool atEnd) {
    if (!started_) {
        if (!atEnd && bytes.size() < ByteOrderMark.size() && ByteOrderMark.starts_with(bytes)) {
            pending_.assign(bytes);
            return;
        }
        started_ = true;
        if (bytes.starts_with(ByteOrderMark)) {
            bytes.remove_prefix(ByteOrderMark.size());
        }
    }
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
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char character = ReadUtf8Char(bytes.substr(at), atEnd);
        if (character.length == 0) {
            flush();
            pending_.assign(bytes.substr(at));
            return;
        }
        if (character.malformed || character.code == LineSeparator ||
            character.code == ParagraphSeparator) {
            flush();
            out_ << (character.malformed ? ReplacementCharacterUtf8 : std::string_view("\n"));
            at += character.length;
            plain = at;
            continue;
        }
        at += character.length;
    }
    flush();
}

} // namespace quorvel
