/// @brief Decodes UTF-8 text as it streams in, in blocks of any size, into the same tables,
/// findings and U+FFFD count that decoding the whole text, converted to UTF-16, with
/// LineBreaks::Any gives, in memory that grows neither with the text nor with its lines.
#pragma once

#include "frame_tables.h"
#include "line_check.h"
#include "utf8.h"

#include <functional>
#include <memory>
#include <string_view>

namespace quorvel {

/// @brief Reads a text's bytes block by block. A line only ever keeps its first few characters;
/// a character or a line may run on from one block into the next.
class StreamDecoder {
public:
    using FindingSink = std::function<void(const LineFinding&)>;

    /// When `onFinding` is given, every line is also checked, and its findings are handed over
    /// as soon as the line ends; `known` names the characters of the doubtful lines it knows.
    explicit StreamDecoder(FindingSink onFinding = {}, const KnownDoubts* known = nullptr);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    /// Reads the next bytes of the text.
    void push(std::string_view bytes);
    /// Ends the text: a last line without a line break counts, and so does a character cut off
    /// by the end (as U+FFFD).
    void finish();

    /// What the pass left so far; after finish(), what it leaves for the whole text.
    const TelemetryState& state() const;
    /// Malformed UTF-8 sequences read as U+FFFD so far, and the place of the first.
    const Utf8Replacements& replacements() const;

private:
    class Reader;
    std::unique_ptr<Reader> reader_;
};

} // namespace quorvel
