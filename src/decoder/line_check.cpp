/*
 * Turns each line of a text into findings. CheckTelemetryText trims trailing spaces, normalises
 * each line and hands it to a LineChecker, which appends to one shared findings vector. A line
 * starting with "?" is explained as doubtful, through KnownDoubts when its normalised text was
 * added, and is then checked as the line it becomes without the "?". Each finding takes the
 * written column of its character from the normalised line's column table, so spaces dropped by
 * normalising still count in the reported positions.
 */
#include "line_check.h"

#include "line_reading.h"

namespace quorvel {
namespace {

using namespace detail;

/// What a copied character that is not a digit usually stands for.
std::string Hint(char16_t c) {
    switch (c) {
    case u'O':
        return " (a letter O for a zero?)";
    case u'T':
        return " (the cut number T for 0?)";
    case u'N':
        return " (the cut number N for 9?)";
    case u'I':
    case u'L':
        return " (a letter for a 1?)";
    default:
        return "";
    }
}

std::string Quoted(char16_t c) {
    // Printable ASCII other than the space is quoted; anything else becomes four hex digits, so a
    // tab gives "U+0009".
    if (c >= 0x21 && c < 0x7F) {
        return std::string("'") + static_cast<char>(c) + "'";
    }
    constexpr char Hex[] = "0123456789ABCDEF";
    std::string code = "U+";
    for (int shift = 12; shift >= 0; shift -= 4) {
        code += Hex[(c >> shift) & 0xF];
    }
    return code;
}

/// "S1 field 3 (GPS Data Y)": how the messages name a field.
std::string FieldName(FrameType kind, int index, int channel) {
    return std::string(FrameTypeTag(kind)) + " field " + std::to_string(index + 1) + " (" +
           std::string(ChannelMap[static_cast<std::size_t>(channel)].caption) + ")";
}

constexpr std::string_view CheckAndRemove = "check it, then remove the ? once checked";

/// "'2' is doubtful, it could also be 4 or 6: check it, ...".
std::string CharacterDoubt(char16_t c, std::string_view alternatives) {
    std::string message = Quoted(c) + " is doubtful";
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        // Each character of `alternatives` is one reading: "46" gives ", it could also be 4 or 6",
        // and "468" gives ", it could also be 4, 6 or 8".
        message += i == 0 ? ", it could also be " : i + 1 == alternatives.size() ? " or " : ", ";
        message += alternatives[i];
    }
    return message + ": " + std::string(CheckAndRemove);
}

/// The line without its first character: a doubtful line as it reads once the "?" is removed.
NormalisedLine WithoutFirst(const NormalisedLine& line) {
    NormalisedLine rest;
    for (int i = 1; i < line.length; ++i) {
        // Each character keeps its written column, so findings on the rest still point at the
        // right place in the text.
        rest.append(line.prefix[static_cast<std::size_t>(i)],
                    line.column[static_cast<std::size_t>(i)]);
    }
    return rest;
}

class LineChecker {
public:
    LineChecker(const NormalisedLine& normalised, std::int64_t lineNumber, std::uint64_t lineStart,
                std::uint64_t trimmedEnd, std::vector<LineFinding>& findings,
                const KnownDoubts* known)
        : normalised_(normalised), lineNumber_(lineNumber), lineStart_(lineStart),
          trimmedEnd_(trimmedEnd), findings_(findings), known_(known) {}

    void Check() {
        // The return keeps the line with its "?" from being checked as well; the rest is checked
        // without `known`, which only CheckDoubt reads.
        if (normalised_.length > 0 && normalised_.prefix[0] == DoubtMark) {
            CheckDoubt();
            // What the line would be once the "?" is removed.
            const NormalisedLine rest = WithoutFirst(normalised_);
            LineChecker(rest, lineNumber_, lineStart_, trimmedEnd_, findings_, nullptr)
                .CheckBeaconLine();
            return;
        }
        CheckBeaconLine();
    }

private:
    void CheckDoubt() {
        const std::vector<KnownDoubts::Character>* characters =
            known_ != nullptr ? known_->find(normalised_.text()) : nullptr;
        // A line never added gets the general message; an added line whose list is empty, because
        // no doubtful column fell on a character that is not a space, gets the lost-characters
        // message; otherwise each known character gets a one-column finding.
        if (characters == nullptr || characters->empty()) {
            const std::uint64_t from = ColumnOf(0);
            Add(from, SpanToEnd(from),
                std::string(characters == nullptr
                                ? "doubtful line: the Morse decoder's best reading, not sure of "
                                  "every character; "
                                : "doubtful line: characters of it were lost; ") +
                    std::string(CheckAndRemove));
            return;
        }
        for (const KnownDoubts::Character& character : *characters) {
            if (character.index < normalised_.length) {
                Add(ColumnOf(character.index), 1,
                    CharacterDoubt(normalised_.prefix[static_cast<std::size_t>(character.index)],
                                   character.alternatives));
            }
        }
    }

    void CheckBeaconLine() {
        // The callsign check runs for every line; a line without a known tag gets nothing further,
        // since untagged lines are notes.
        CheckCallsign();
        FrameType kind{};
        if (!TagKind(normalised_, kind)) {
            return;
        }
        const KindLayout& layout = KindLayouts[Index(kind)];
        for (int i = 0; i < layout.fieldCount; ++i) {
            if (!CheckField(kind, i, layout.fields[static_cast<std::size_t>(i)])) {
                return; // the line ends inside or before this field: nothing follows it
            }
        }
        // lastCharacter is 1-based, so as a 0-based index it names the first character after the
        // last field: a last field ending at character 10 makes character 11 the first ignored
        // one.
        if (normalised_.length > layout.lastCharacter) {
            const std::uint64_t from = ColumnOf(layout.lastCharacter);
            Add(from, SpanToEnd(from),
                std::string("characters after the last ") + std::string(FrameTypeTag(kind)) +
                    " field are ignored");
        }
    }

    void CheckCallsign() {
        const std::u16string_view text = normalised_.text();
        for (const Callsign& callsign : Callsigns) {
            // A line that is exactly a callsign gets no finding; only a longer one does, spanning
            // from the first character after the callsign.
            if (text.size() > callsign.text.size() && text.starts_with(callsign.text)) {
                const std::uint64_t from = ColumnOf(static_cast<int>(callsign.text.size()));
                Add(from, SpanToEnd(from),
                    "callsign followed by more text: not read as a callsign line");
            }
        }
    }

    /// Reports a short or malformed field; false when the line ends within the field.
    bool CheckField(FrameType kind, int index, const FieldLayout& field) {
        const std::u16string_view digits = FieldText(normalised_, field);
        const int first = field.firstCharacter - 1;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (HexDigit(digits[i]) < 0) {
                Add(ColumnOf(first + static_cast<int>(i)), 1,
                    FieldName(kind, index, field.channel) + ": " + Quoted(digits[i]) +
                        " is not a hexadecimal digit" + Hint(digits[i]));
                // Only the first bad digit of a field is reported: "1O5" reports the 'O' with its
                // hint.
                break;
            }
        }
        // A full-width field passes even when it held a bad digit, so the fields after it are
        // still checked.
        if (static_cast<int>(digits.size()) == field.width) {
            return true;
        }
        const std::string missing = FieldName(kind, index, field.channel) +
                                    " is cut short: " + std::to_string(digits.size()) + " of " +
                                    std::to_string(field.width) + " digits";
        if (digits.empty()) {
            // Nothing to underline in the field itself: mark the whole line.
            Add(ColumnOf(0), SpanToEnd(ColumnOf(0)), missing);
        } else {
            const std::uint64_t from = ColumnOf(first);
            Add(from, SpanToEnd(from), missing);
        }
        // False stops the line's check, so the later fields, which the line no longer reaches, are
        // not each reported as cut short.
        return false;
    }

    /// 0-based column of the normalised character at `index`.
    std::uint64_t ColumnOf(int index) const {
        return normalised_.column[static_cast<std::size_t>(index)];
    }

    /// From a column of a character that is not a space to the last such character.
    std::uint64_t SpanToEnd(std::uint64_t from) const { return trimmedEnd_ - from; }

    void Add(std::uint64_t column, std::uint64_t length, std::string message) {
        // Column is 1-based for people, while position is absolute and 0-based: column 4 of a line
        // starting at unit 20 gives column 5 and position 24.
        findings_.push_back({lineNumber_, static_cast<std::int64_t>(column) + 1,
                             static_cast<std::int64_t>(length), std::move(message),
                             lineStart_ + column});
    }

    const NormalisedLine& normalised_;
    std::int64_t lineNumber_;
    std::uint64_t lineStart_;
    std::uint64_t trimmedEnd_;
    std::vector<LineFinding>& findings_;
    const KnownDoubts* known_;
};

} // namespace

void detail::CheckLine(const NormalisedLine& line, std::int64_t number, std::uint64_t start,
                       std::uint64_t trimmedEnd, std::vector<LineFinding>& findings,
                       const KnownDoubts* known) {
    LineChecker(line, number, start, trimmedEnd, findings, known).Check();
}

void KnownDoubts::add(const LineDoubt& doubt) {
    // The line as the check reads it, and where each doubtful column's character lands there.
    std::u16string wide;
    for (const char c : doubt.line) {
        // Widening through unsigned char makes a byte of 0x80 or above U+0080 to U+00FF instead of
        // a sign-extended unit.
        wide += static_cast<unsigned char>(c);
    }
    const NormalisedLine line = Normalise(wide);
    std::vector<Character>& characters = lines_[std::u16string(line.text())];
    // Adding the same normalised line again replaces its list, so the latest doubt for a text
    // wins.
    characters.clear();
    for (const DoubtfulCharacter& character : doubt.characters) {
        // A doubtful column maps to the index of the normalised character written there; a column
        // on a removed space matches nothing and is dropped.
        for (int index = 0; index < line.length; ++index) {
            if (line.column[static_cast<std::size_t>(index)] == character.column) {
                characters.push_back({index, character.alternatives});
                break;
            }
        }
    }
}

const std::vector<KnownDoubts::Character>* KnownDoubts::find(std::u16string_view normalised) const {
    // The std::less<> comparator lets a u16string_view be looked up without building a u16string.
    const auto found = lines_.find(normalised);
    return found == lines_.end() ? nullptr : &found->second;
}

std::vector<LineFinding> CheckTelemetryText(std::u16string_view text, LineBreaks breaks,
                                            const KnownDoubts* known) {
    std::vector<LineFinding> findings;
    ForEachLine(text, breaks, [&](std::u16string_view line, std::int64_t index) {
        std::size_t trimmedEnd = line.size();
        // trimmedEnd ends one past the last character that is not a space, so every span stops at
        // the line's last visible character.
        while (trimmedEnd > 0 && line[trimmedEnd - 1] == u' ') {
            --trimmedEnd;
        }
        // The offset relies on ForEachLine giving views into `text`; line numbers become 1-based.
        CheckLine(Normalise(line), index + 1, static_cast<std::uint64_t>(line.data() - text.data()),
                  trimmedEnd, findings, known);
    });
    return findings;
}

} // namespace quorvel
