// Applies arbitrary edits to a text held as blocks, as the window's input box holds it, one after
// another, and checks after each that the kept per-line results give what the pass over the
// whole text gives, records left behind by earlier texts included.
#include "decoded_lines.h"
#include "decoder.h"
#include "edited_blocks.h"
#include "whole_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

/// Reads the input as a script of edits: where, how many blocks go, and the added text, whose
/// paragraph separators (or LF bytes) split it into blocks.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::size_t number() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::u16string> blocks() {
        std::vector<std::u16string> added{u""};
        for (std::size_t length = number() * 2; length > 0 && at_ < size_; --length) {
            const char16_t c = data_[at_++];
            if (c == u'\n') {
                added.emplace_back();
            } else {
                added.back() += c == 0x7F ? u'\u2028' : c;
            }
        }
        return added;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    std::vector<std::u16string> blocks{u""};
    quorvel::DecodedLines lines;
    quorvel::TelemetryState kept;
    quorvel::TelemetryState full;
    while (!script.done()) {
        const std::size_t first = script.number() % (blocks.size() + 1);
        const std::size_t removed = std::min(script.number(), blocks.size() - first);
        std::vector<std::u16string> added = script.blocks();
        if (script.number() % 2 == 0) {
            added.clear(); // a deletion
        }
        quorvel::test::Replace(blocks, lines, first, removed, added);
        Require(lines.blockCount() == blocks.size());

        lines.decodeInto(kept);
        quorvel::DecodeTelemetryText(quorvel::test::Joined(blocks), full, quorvel::LineBreaks::Any);
        Require(quorvel::test::SameState(kept, full));
    }
    return 0;
}
