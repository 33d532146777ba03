/// @brief Finds what the decoding pass quietly accepts but was probably miscopied: fields cut
/// short or holding a character that is not a hexadecimal digit, characters after the last
/// field, and callsign lines with more text. Lines without a tag are notes, never findings.
#pragma once

#include "decoder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// @brief One finding: where it is in the text (1-based line and column, counted in UTF-16 code
/// units of the line as written, spaces included), how many code units it spans, and why.
struct LineFinding {
    std::int64_t line;
    std::int64_t column;
    std::int64_t length;
    std::string message;
    /// 0-based code unit of the text where the finding starts: for callers that mark the text
    /// itself rather than print line and column.
    std::uint64_t position = 0;
    friend bool operator==(const LineFinding&, const LineFinding&) = default;
};

/// @brief Checks every line of the text, lines ending as for the decoding pass. The check reads
/// only: it never changes what the pass stores.
std::vector<LineFinding> CheckTelemetryText(std::u16string_view text,
                                            LineBreaks breaks = LineBreaks::CrLf);

} // namespace quorvel
