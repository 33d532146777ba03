/// @brief Reading the command-line decoder's input in blocks, a few ahead of the decoding, so
/// that the system's copying of the input and the decoding overlap.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel {

/// @brief Hands each block of the input on as it is read; false stops reading there.
using BlockSink = std::function<bool(std::string_view)>;

/// @brief Asked between blocks, on the thread that takes them: true ends reading soon after, as
/// if the input had ended.
using StopRequested = std::function<bool()>;

/// @brief Fills a buffer with the next bytes of the input; 0 at its end or when reading failed.
using ReadSome = std::function<std::size_t(char* buffer, std::size_t size)>;

/// @brief Waits for the first byte, then takes what has arrived with it, up to `size`: a stream
/// fed slowly is handed on as it comes. 0 at its end.
std::size_t ReadArrived(std::istream& input, char* buffer, std::size_t size);

/// @brief An input read on a thread of its own, a few blocks ahead of the one taking them: the
/// system's copying of the input and the decoding overlap, and a block costs the longer of the
/// two instead of both. Waits for input look whether a stop was asked for, so that a stream
/// that has gone quiet never holds the program.
class ReadAhead {
public:
    ReadAhead(ReadSome readSome, StopRequested stop);
    /// Stops the reading thread. One still waiting inside `readSome` for input that may never
    /// come is left behind, holding `readSome`: what it reads from must outlive it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// @brief What is left of the block taken last, or else the next block once it has been
    /// read; it stays valid until the next call. Empty at the end of the input, and once a stop
    /// has been asked for.
    std::string_view next();
    /// @brief Up to `buffer.size()` of the bytes next() would give, waiting only while none
    /// has arrived; 0 at the end of the input or on a stop.
    std::size_t pull(std::span<char> buffer);
    /// @brief Whether a stop ended the input before it ended by itself.
    bool stopped() const { return stopped_; }
    /// @brief Whether the input was read to its end (or to a failed read): the reading thread
    /// is then done with it.
    bool ended() const { return ended_; }

private:
    struct State;
    static void ReadBlocks(const std::shared_ptr<State>& state);
    /// Makes `rest_` hold bytes, taking the next block when it is empty; false at the end or on
    /// a stop.
    bool fill();

    std::shared_ptr<State> state_;
    std::thread reader_;
    StopRequested stop_;
    std::string_view rest_; ///< the part of the block taken last not handed on yet
    std::size_t block_ = 0; ///< blocks taken, the last one included
    bool stopped_ = false;
    bool ended_ = false;
};

/// @brief Reads the file block by block; returns the system's reason when it could not be read.
std::optional<std::string> ReadFileBlocks(const std::filesystem::path& path, const BlockSink& take,
                                          const StopRequested& stop = {});

/// @brief Reads the stream block by block as its bytes arrive: each block holds what had come
/// when it was read; returns why when reading failed. After a stop, a read still waiting for
/// input stays behind, so the stream must outlive it (standard input does).
std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take,
                                            const StopRequested& stop = {});

} // namespace quorvel
