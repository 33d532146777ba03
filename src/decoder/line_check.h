/// @brief Finds what the decoding pass quietly accepts but was probably miscopied: fields cut
/// short or holding a character that is not a hexadecimal digit, characters after the last
/// field, and callsign lines with more text; and explains doubtful lines ("?M4 005 221"), which
/// the pass leaves out until the "?" is removed. Other lines without a tag are notes, never
/// findings.
#pragma once

#include "decoder.h"
#include "log_lines.h"

#include <cstdint>
#include <map>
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

/// @brief Doubtful lines whose doubt is known in detail (lines the Morse reader recovered in this
/// run), found again by their text: while such a line stands as it was written (letter case
/// and spaces aside), the check names its characters in doubt; once edited, or for a doubtful
/// line from elsewhere, it explains the line as a whole.
class KnownDoubts {
public:
    /// One character in doubt: its index among the line's characters that are not spaces (the
    /// "?" is 0), and what else it could be.
    struct Character {
        int index;
        std::string alternatives;
    };

    void add(const LineDoubt& doubt);
    /// The characters in doubt of the doubtful line whose normalised start (upper case, no
    /// spaces, as the check reads it) is `normalised`; nothing when that line is not known.
    const std::vector<Character>* find(std::u16string_view normalised) const;

private:
    std::map<std::u16string, std::vector<Character>, std::less<>> lines_;
};

/// @brief Checks every line of the text, lines ending as for the decoding pass. The check reads
/// only: it never changes what the pass stores. `known` names the characters of the doubtful
/// lines it knows.
std::vector<LineFinding> CheckTelemetryText(std::u16string_view text,
                                            LineBreaks breaks = LineBreaks::CrLf,
                                            const KnownDoubts* known = nullptr);

} // namespace quorvel
