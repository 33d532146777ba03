// Feeds arbitrary bytes to the decoding pass (as UTF-16 text, and with its line breaks made
// CR LF) and to the field reader, over tables that earlier inputs left behind.
#include "decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);

    static quorvel::TelemetryState state;
    quorvel::DecodeTelemetryText(text, state);
    for (const quorvel::FrameTable& table : state.tables) {
        if (table.count() < 0 || table.storedCount() > quorvel::FrameTableCapacity) {
            __builtin_trap();
        }
    }

    std::u16string normalized;
    quorvel::NormalizeLineBreaks(text, normalized);
    quorvel::DecodeTelemetryText(normalized, state);

    const std::int32_t value = quorvel::HexValue(std::u16string_view(text).substr(0, 3));
    if (value < 0 || value > 0xFFF) {
        __builtin_trap(); // three characters never read beyond 0xFFF
    }
    quorvel::HexValue(text);
    return 0;
}
