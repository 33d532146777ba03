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

/// @brief Reads the file block by block; returns the system's reason when it could not be read.
std::optional<std::string> ReadFileBlocks(const std::filesystem::path& path, const BlockSink& take);

/// @brief Reads the stream block by block; returns why when reading failed.
std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take);

} // namespace quorvel
