// Feeds arbitrary bytes to the decoding pass and the field reader, over tables that earlier
// inputs left behind: once as UTF-16 code units, once a byte per code unit (so that the ASCII
// sample logs are meaningful seeds), and once with every line break made CR LF.
#include "decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);

    const std::u16string widened(data, data + size);

    static quorvel::TelemetryState state;
    std::u16string normalized;
    quorvel::NormalizeLineBreaks(widened, normalized);
    for (const std::u16string* input :
         {&std::as_const(text), &widened, &std::as_const(normalized)}) {
        quorvel::DecodeTelemetryText(*input, state);
        for (const quorvel::FrameTable& table : state.tables) {
            if (table.count() < 0 || table.storedCount() > quorvel::FrameTableCapacity) {
                __builtin_trap();
            }
        }
    }

    const std::int32_t value = quorvel::HexValue(std::u16string_view(text).substr(0, 3));
    if (value < 0 || value > 0xFFF) {
        __builtin_trap(); // three characters never read beyond 0xFFF
    }
    quorvel::HexValue(text);
    return 0;
}
