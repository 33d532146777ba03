/// @brief What each line of a text held as blocks (the paragraphs of a text box) gives the pass,
/// kept line by line: an edit re-reads only the blocks it touched, and the tables come out as
/// the pass over the whole text leaves them, without walking every line.
#pragma once

#include "frame_tables.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace quorvel {

/// @brief The lines of a text, in chunks that each know how many lines of every kind they
/// hold, the last callsign and the last time line among them. The text is the blocks joined by
/// paragraph separators (U+2029); within a block, lines end as for LineBreaks::Any.
class DecodedLines {
public:
    /// The text of a block, asked for in order; the text must stay valid until the next call.
    using BlockText = std::function<std::u16string_view(std::size_t index)>;

    /// One empty block, as an empty text box holds.
    DecodedLines();
    ~DecodedLines();
    DecodedLines(const DecodedLines&) = delete;
    DecodedLines& operator=(const DecodedLines&) = delete;

    std::size_t blockCount() const { return blocks_; }

    /// Replaces the `removed` blocks from block `first` on by `added` blocks, whose texts
    /// `text(0)` … `text(added - 1)` give. Costs what the added blocks cost to read, plus a
    /// chunk's worth of lines on either side.
    void replace(std::size_t first, std::size_t removed, std::size_t added, const BlockText& text);

    /// Leaves in `state` what DecodeTelemetryText leaves there for the whole text with
    /// LineBreaks::Any: counts, records 1..100 of each kind with their times, later records
    /// untouched, header.
    void decodeInto(TelemetryState& state) const;

private:
    struct Line;
    struct Chunk;

    void rebuild(std::size_t firstChunk, std::size_t lastChunk, std::vector<Line>&& lines);

    std::vector<Chunk> chunks_;
    std::size_t blocks_ = 0;
};

} // namespace quorvel
