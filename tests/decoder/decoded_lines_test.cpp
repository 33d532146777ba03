/*
 * Checks DecodedLines, which keeps a text box's decoding block by block, against one whole-text
 * pass over the same blocks joined. A `blocks` vector mirrors the box, and test::Replace edits
 * both at once. After each random edit, decodeInto must leave what DecodeTelemetryText leaves with
 * LineBreaks::Any.
 */
#include "decoded_lines.h"

#include "decoder.h"
#include "edited_blocks.h"
#include "whole_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using test::Joined;
using test::Replace;

TEST(DecodedLinesTest, AnEmptyBoxIsOneEmptyBlock) {
    const DecodedLines lines;
    // Even with no text there is one block, matching the single empty block the tests' mirror
    // starts with.
    EXPECT_EQ(lines.blockCount(), 1u);
    TelemetryState state;
    lines.decodeInto(state);
    EXPECT_TRUE(test::SameState(state, TelemetryState{}));
}

// A block may hold line breaks of its own (a lone CR, U+2028), may be empty, and may end in a
// break; an edit may replace any run of blocks by any other, all of them included. Time lines
// give the frames after them their times, also across chunks.
TEST(DecodedLinesTest, RandomEditsLeaveWhatAFullPassLeaves) {
    // The pieces hold mixed case, a lone CR, U+2028, a surrogate pair, an empty block and time
    // lines with and without a space.
    const std::vector<std::u16string> pieces{u"JJ2YPM",
                                             u"jj2 ypl",
                                             u"JJ2YPL 599",
                                             u"S1 80 40 64 20",
                                             u"s2 bc 1f 85 aa",
                                             u"M2 1A3 0FF",
                                             u"m4 005 02C",
                                             u"M6 3C1 0A0 2",
                                             u"HI HI",
                                             u"",
                                             u"S1 9C\r41 63 2O",
                                             u"M2 001\u2028M4 002 003",
                                             u"S2 80 80\r",
                                             u"\u2028",
                                             u"S1 \U0001F4E180 40",
                                             u"# 2026-12-13T10:22:05Z",
                                             u"#+00:01:23",
                                             u"# +00:01:24\u2028S1 81"};
    std::mt19937 random(2018);
    const auto someBlocks = [&](std::size_t count) {
        std::vector<std::u16string> blocks;
        for (std::size_t i = 0; i < count; ++i) {
            blocks.push_back(pieces[random() % pieces.size()]);
        }
        return blocks;
    };
    // The mirror starts as one empty block, so the first Replace swaps that block for 3000 new
    // ones.
    std::vector<std::u16string> blocks{u""};
    DecodedLines lines;
    TelemetryState kept;
    TelemetryState full;
    Replace(blocks, lines, 0, 1, someBlocks(3000));
    for (int edit = 0; edit < 400; ++edit) {
        SCOPED_TRACE(edit);
        // `first` may equal blocks.size(), which makes the edit an insertion at the end, and
        // `removed` never exceeds the blocks from there on.
        const std::size_t first = random() % (blocks.size() + 1);
        const std::size_t most = blocks.size() - first;
        // Every 50th edit removes everything from `first` to the end.
        const std::size_t removed =
            edit % 50 == 49 ? most : std::min<std::size_t>(most, random() % 4);
        // Edits 0, 60, 120 and so on add 1500 blocks at once.
        const std::size_t added = edit % 60 == 0 ? 1500 : random() % 4;
        Replace(blocks, lines, first, removed, someBlocks(added));
        ASSERT_EQ(lines.blockCount(), blocks.size());
        // `kept` and `full` are reused across edits, so each decode must overwrite all that the
        // previous one left.
        lines.decodeInto(kept);
        DecodeTelemetryText(Joined(blocks), full, LineBreaks::Any);
        ASSERT_TRUE(test::SameState(kept, full));
    }
}

} // namespace
} // namespace quorvel
