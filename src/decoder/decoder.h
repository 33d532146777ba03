/// @brief The decoding pass and the hexadecimal field reader.
#pragma once

#include "frame_tables.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

/// @brief Reads a field's text as hexadecimal: an optional "0x" or "&H" prefix, then digits
/// 0-9, A-F in either case up to the first other character. No digits, or an empty text, give 0.
/// Never fails. More than eight digits keep the low 32 bits, read as a signed number.
std::int32_t HexValue(std::u16string_view text);

/// @brief Which characters end a line.
enum class LineBreaks {
    CrLf, ///< only CR LF; a lone CR or LF stays inside its line
    /// CR LF, lone CR, lone LF, and the Unicode line and paragraph separators, each one break:
    /// decoding with it gives what NormalizeLineBreaks followed by a CrLf decode gives, without
    /// the copy. For text boxes whose text holds separators rather than CR LF, and for logs
    /// read from files, whose line ends may be any of them.
    Any,
};

/// @brief Decodes the whole input text into `state`: counts restart at 0, records 1..100 of each
/// kind are rewritten from its lines in text order, each with the time of the nearest time line
/// before it (see log_lines.h), records beyond the count stay as they were, and the header names
/// the unit of the last callsign line. Time lines are neither callsigns nor telemetry.
///
/// Lines end at CR LF only unless `breaks` says otherwise. Every line is upper-cased (ASCII
/// letters) and stripped of spaces before it is looked at. Characters are UTF-16 code units, as
/// a text box holds them. Nothing in the text can make the pass fail, and it allocates nothing.
void DecodeTelemetryText(std::u16string_view text, TelemetryState& state,
                         LineBreaks breaks = LineBreaks::CrLf);

/// @brief Turns every line break of a text (CR LF, lone LF, lone CR, and the Unicode line and
/// paragraph separators) into CR LF, the only line end the pass knows. `out` is overwritten;
/// its capacity is reused.
void NormalizeLineBreaks(std::u16string_view text, std::u16string& out);

} // namespace quorvel

namespace quorvel {

/// @brief For each kind with more lines than a table holds, "S2: 101 lines, frames after 100
/// not shown", joined by "; "; empty when every line has its record.
std::string OverflowNotice(const TelemetryState& state);

} // namespace quorvel
