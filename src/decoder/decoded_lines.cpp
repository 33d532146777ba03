#include "decoded_lines.h"

#include "line_reading.h"

#include <algorithm>
#include <array>
#include <optional>

namespace quorvel {

using namespace detail;

namespace {

/// Lines per chunk: few enough that re-reading a chunk's summary after an edit costs next to
/// nothing, many enough that a long log has few chunks to walk.
constexpr std::size_t ChunkLines = 512;

} // namespace

struct DecodedLines::Line {
    LineValue value;
    bool startsBlock;
};

struct DecodedLines::Chunk {
    std::vector<Line> lines;
    std::size_t blocks = 0;
    std::array<std::int64_t, FrameTypeCount> counts{};
    /// The unit the chunk's last callsign line names; Empty when it has none.
    SatelliteHeader lastHeader = SatelliteHeader::Empty;
    /// What the chunk's last time line gives: the time of the lines after the chunk up to the
    /// next time line.
    std::optional<ReceptionTime> lastTime;

    explicit Chunk(std::vector<Line> chunkLines) : lines(std::move(chunkLines)) {
        for (const Line& line : lines) {
            blocks += line.startsBlock ? 1 : 0;
            switch (line.value.role) {
            case LineValue::Role::Telemetry:
                ++counts[Index(line.value.kind)];
                break;
            case LineValue::Role::Callsign:
                lastHeader = line.value.header;
                break;
            case LineValue::Role::Time:
                lastTime = line.value.time();
                break;
            case LineValue::Role::Ignored:
                break;
            }
        }
    }
};

namespace {

/// Where a block starts: its chunk and the index of its first line there. A block past the last
/// starts at the end of the last chunk.
struct BlockPlace {
    std::size_t chunk;
    std::size_t line;
};

} // namespace

DecodedLines::DecodedLines() {
    replace(0, 0, 1, [](std::size_t) { return std::u16string_view(); });
}

DecodedLines::~DecodedLines() = default;

void DecodedLines::replace(std::size_t first, std::size_t removed, std::size_t added,
                           const BlockText& text) {
    const auto place = [this](std::size_t block) {
        std::size_t before = 0;
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const Chunk& chunk = chunks_[c];
            if (block < before + chunk.blocks) {
                std::size_t line = 0;
                for (std::size_t starts = 0;; ++line) {
                    if (chunk.lines[line].startsBlock && starts++ == block - before) {
                        return BlockPlace{c, line};
                    }
                }
            }
            before += chunk.blocks;
        }
        return chunks_.empty() ? BlockPlace{0, 0}
                               : BlockPlace{chunks_.size() - 1, chunks_.back().lines.size()};
    };
    const BlockPlace from = place(first);
    const BlockPlace to = place(first + removed);

    // The touched chunks' lines before and after the replaced blocks, with the new blocks'.
    std::vector<Line> lines;
    if (!chunks_.empty()) {
        const std::vector<Line>& head = chunks_[from.chunk].lines;
        lines.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(from.line));
    }
    for (std::size_t i = 0; i < added; ++i) {
        const std::u16string_view block = text(i);
        if (block.empty()) {
            lines.push_back({LineValue{}, true});
        }
        ForEachLine(block, LineBreaks::Any, [&lines](std::u16string_view line, std::int64_t n) {
            lines.push_back({ReadWholeLine(line), n == 0});
        });
    }
    std::size_t firstChunk = from.chunk;
    std::size_t endChunk = from.chunk;
    if (!chunks_.empty()) {
        const std::vector<Line>& tail = chunks_[to.chunk].lines;
        lines.insert(lines.end(), tail.begin() + static_cast<std::ptrdiff_t>(to.line), tail.end());
        endChunk = to.chunk + 1;
    }
    // A small remainder joins a neighbour, so that edits never leave many small chunks behind.
    if (lines.size() < ChunkLines / 2) {
        if (endChunk < chunks_.size()) {
            const std::vector<Line>& next = chunks_[endChunk++].lines;
            lines.insert(lines.end(), next.begin(), next.end());
        } else if (firstChunk > 0) {
            const std::vector<Line>& previous = chunks_[--firstChunk].lines;
            lines.insert(lines.begin(), previous.begin(), previous.end());
        }
    }
    rebuild(firstChunk, endChunk, std::move(lines));
    blocks_ = blocks_ + added - removed;
}

void DecodedLines::rebuild(std::size_t firstChunk, std::size_t endChunk,
                           std::vector<Line>&& lines) {
    std::vector<Chunk> pieces;
    for (std::size_t from = 0; from < lines.size();) {
        std::size_t to = std::min(from + ChunkLines, lines.size());
        while (to < lines.size() && !lines[to].startsBlock) {
            ++to; // a block's lines stay in one chunk
        }
        if (lines.size() - to < ChunkLines / 2) {
            to = lines.size();
        }
        pieces.emplace_back(std::vector<Line>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                              lines.begin() + static_cast<std::ptrdiff_t>(to)));
        from = to;
    }
    const auto at = chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(firstChunk),
                                  chunks_.begin() + static_cast<std::ptrdiff_t>(endChunk));
    chunks_.insert(at, std::make_move_iterator(pieces.begin()),
                   std::make_move_iterator(pieces.end()));
}

void DecodedLines::decodeInto(TelemetryState& state) const {
    const auto named = std::find_if(chunks_.rbegin(), chunks_.rend(), [](const Chunk& chunk) {
        return chunk.lastHeader != SatelliteHeader::Empty;
    });
    state.header = named == chunks_.rend() ? SatelliteHeader::Empty : named->lastHeader;

    std::array<std::int64_t, FrameTypeCount> totals{};
    for (const Chunk& chunk : chunks_) {
        for (std::size_t k = 0; k < FrameTypeCount; ++k) {
            totals[k] += chunk.counts[k];
        }
    }
    // The records come from the first lines of each kind: only the chunks that hold them are
    // read. A record's time comes from the nearest time line before it, which may lie in a
    // chunk that holds no wanted record: such a chunk gives its last one.
    std::optional<ReceptionTime> time;
    std::array<int, FrameTypeCount> stored{};
    int missing = 0;
    for (const auto& [type, tag] : FrameKinds) {
        FrameTable& table = state.table(type);
        table.setCount(0);
        AddLines(table, totals[Index(type)]);
        missing += table.storedCount();
    }
    for (auto chunk = chunks_.begin(); missing > 0 && chunk != chunks_.end(); ++chunk) {
        bool holdsWanted = false;
        for (std::size_t k = 0; k < FrameTypeCount; ++k) {
            holdsWanted =
                holdsWanted || (chunk->counts[k] > 0 && stored[k] < state.tables[k].storedCount());
        }
        if (!holdsWanted) {
            time = chunk->lastTime ? chunk->lastTime : time;
            continue;
        }
        for (const Line& line : chunk->lines) {
            if (line.value.role == LineValue::Role::Time) {
                time = line.value.time();
            }
            if (line.value.role != LineValue::Role::Telemetry) {
                continue;
            }
            const std::size_t k = Index(line.value.kind);
            if (stored[k] < state.tables[k].storedCount()) {
                FrameTable& table = state.table(line.value.kind);
                StoreRecord(line.value, table.record(++stored[k]));
                table.setTime(stored[k], time);
                --missing;
            }
        }
    }
}

} // namespace quorvel
