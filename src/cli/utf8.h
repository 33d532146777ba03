/// @brief UTF-8 input as the decoder reads it.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// @brief UTF-8 bytes as UTF-16 code units; a leading byte-order mark is dropped and each
/// malformed sequence becomes U+FFFD, so any bytes decode to something.
std::u16string Utf8ToUtf16(std::string_view bytes);

} // namespace quorvel
