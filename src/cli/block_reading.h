/// @brief Reading the command-line decoder's input in blocks, a few ahead of the decoding, so
/// that the system's copying of the input and the decoding overlap.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// @brief Hands each block of the input on as it is read.
using BlockSink = std::function<void(std::string_view)>;

/// @brief Asked between blocks, on the thread that takes them: true ends reading soon after, as
/// if the input had ended.
using StopRequested = std::function<bool()>;

/// @brief Whether the first bytes of a stream are enough to hand on as its first block, which
/// decides what the input is.
using FirstBlockReady = std::function<bool(std::string_view bytes)>;

/// @brief Reads the file block by block; returns the system's reason when it could not be read.
std::optional<std::string> ReadFileBlocks(const std::string& path, const BlockSink& take,
                                          const StopRequested& stop = {});

/// @brief Reads the stream block by block as its bytes arrive: each block holds what had come
/// when it was read, the first one at least what `firstBlockReady` wants (or all there is);
/// returns why when reading failed. After a stop, a read still waiting for input stays
/// behind, so the stream must outlive it (standard input does).
std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take,
                                            const StopRequested& stop = {},
                                            const FirstBlockReady& firstBlockReady = {});

} // namespace quorvel
