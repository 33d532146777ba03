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

class LineChecker {
public:
    LineChecker(std::u16string_view line, std::size_t lineStart, int lineNumber,
                std::vector<LineFinding>& findings)
        : line_(line), lineStart_(lineStart), lineNumber_(lineNumber), normalised_(Normalise(line)),
          findings_(findings) {}

    void Check() {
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
        if (normalised_.length > layout.lastCharacter) {
            const int from = ColumnOf(layout.lastCharacter);
            Add(from, SpanToEnd(from),
                std::string("characters after the last ") + std::string(FrameTypeTag(kind)) +
                    " field are ignored");
        }
    }

private:
    void CheckCallsign() {
        const std::u16string_view text = normalised_.text();
        for (const Callsign& callsign : Callsigns) {
            if (text.size() > callsign.text.size() && text.starts_with(callsign.text)) {
                const int from = ColumnOf(static_cast<int>(callsign.text.size()));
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
                break;
            }
        }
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
            const int from = ColumnOf(first);
            Add(from, SpanToEnd(from), missing);
        }
        return false;
    }

    /// 0-based column of the normalised character at `index`.
    int ColumnOf(int index) const {
        return static_cast<int>(normalised_.column[static_cast<std::size_t>(index)]);
    }

    /// From a column to the last character that is not a space.
    int SpanToEnd(int from) const {
        std::size_t end = line_.size();
        while (end > static_cast<std::size_t>(from) && line_[end - 1] == u' ') {
            --end;
        }
        return static_cast<int>(end) - from;
    }

    void Add(int column, int length, std::string message) {
        findings_.push_back({lineNumber_, column + 1, length, std::move(message),
                             lineStart_ + static_cast<std::size_t>(column)});
    }

    std::u16string_view line_;
    std::size_t lineStart_;
    int lineNumber_;
    NormalisedLine normalised_;
    std::vector<LineFinding>& findings_;
};

} // namespace

std::vector<LineFinding> CheckTelemetryText(std::u16string_view text, LineBreaks breaks) {
    std::vector<LineFinding> findings;
    ForEachLine(text, breaks, [&](std::u16string_view line, int index) {
        const auto lineStart = static_cast<std::size_t>(line.data() - text.data());
        LineChecker(line, lineStart, index + 1, findings).Check();
    });
    return findings;
}

} // namespace quorvel
