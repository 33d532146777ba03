/// @brief Reading the command-line decoder's input in blocks, a few ahead of the decoding, so
/// that the system's copying of the input and the decoding overlap.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// @brief Hands each block of the input on as it is read; false stops reading there.
using BlockSink = std::function<bool(std::string_view)>;

/// @brief Asked between blocks, on the thread that takes them: true ends reading soon after, as
/// if the input had ended.
using StopRequested = std::function<bool()>;

/// @brief Waits for the first byte, then takes what has arrived with it, up to `size`: a stream
/// fed slowly is handed on as it comes. 0 at its end.
std::size_t ReadArrived(std::istream& input, char* buffer, std::size_t size);

/// @brief Reads the file block by block; returns the system's reason when it could not be read.
std::optional<std::string> ReadFileBlocks(const std::filesystem::path& path, const BlockSink& take,
                                          const StopRequested& stop = {});

/// @brief Reads the stream block by block as its bytes arrive: each block holds what had come
/// when it was read; returns why when reading failed. After a stop, a read still waiting for
/// input stays behind, so the stream must outlive it (standard input does).
std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take,
                                            const StopRequested& stop = {});

} // namespace quorvel
