#include "block_reading.h"

#include "portable_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace quorvel {
namespace {

/// Large enough that reading costs no more than the system's copy, small enough that a block
/// is still in the processor's cache when it is decoded.
constexpr std::size_t BlockBytes = std::size_t{1} << 18;

/// How often a wait for the next block looks whether the program was asked to stop.
constexpr std::chrono::milliseconds StopPoll{50};

/// How long a stop waits for a read under way to end before leaving it behind.
constexpr std::chrono::milliseconds ReadGrace{200};

/// Hands every block on to `take`; returns whether a stop or `take` ended it before the input
/// ended.
bool TakeAll(ReadAhead& reader, const BlockSink& take) {
    for (std::string_view block = reader.next(); !block.empty(); block = reader.next()) {
        if (!take(block)) {
            return true;
        }
    }
    return reader.stopped();
}

} // namespace

/// What the reading thread and the one taking blocks share. It lives as long as either holds
/// it: on a stop, a read that waits for input that may never come is left behind with it.
struct ReadAhead::State {
    static constexpr std::size_t Buffers = 3;

    explicit State(ReadSome readSomeBytes) : readSome(std::move(readSomeBytes)) {
        for (auto& buffer : buffers) {
            buffer = std::make_unique<char[]>(BlockBytes);
        }
    }

    const ReadSome readSome;
    std::array<std::unique_ptr<char[]>, Buffers> buffers;
    std::array<std::size_t, Buffers> sizes{};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t read = 0;  // blocks filled
    std::size_t taken = 0; // blocks handed on and done with, their buffers free again
    bool ended = false;
    bool stop = false;
    bool reading = false; // the reader is inside readSome
};

void ReadAhead::ReadBlocks(const std::shared_ptr<State>& state) {
    State& s = *state;
    for (std::size_t block = 0;; ++block) {
        {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return s.stop || block - s.taken < s.Buffers; });
            if (s.stop) {
                return;
            }
            s.reading = true;
        }
        const std::size_t got = s.readSome(s.buffers[block % s.Buffers].get(), BlockBytes);
        {
            const std::lock_guard lock(s.mutex);
            s.reading = false;
            s.sizes[block % s.Buffers] = got;
            s.read += got > 0 ? 1 : 0;
            s.ended = got == 0;
        }
        s.changed.notify_all();
        if (got == 0) {
            return;
        }
    }
}

ReadAhead::ReadAhead(ReadSome readSome, StopRequested stop)
    : state_(std::make_shared<State>(std::move(readSome))), reader_(ReadBlocks, state_),
      stop_(std::move(stop)) {}

ReadAhead::~ReadAhead() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stop = true;
    s.changed.notify_all();
    const bool idle = s.changed.wait_for(lock, ReadGrace, [&s] { return !s.reading; });
    lock.unlock();
    if (idle) {
        reader_.join();
    } else {
        reader_.detach();
    }
}

bool ReadAhead::fill() {
    if (!rest_.empty()) {
        return true;
    }
    if (ended_ || stopped_) {
        return false;
    }
    if (stop_ && stop_()) {
        stopped_ = true;
        return false;
    }
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // The block taken before has been handed on whole: its buffer can be filled again.
    s.taken = block_;
    s.changed.notify_all();
    while (!s.changed.wait_for(lock, StopPoll, [&] { return s.read > block_ || s.ended; })) {
        if (stop_ && stop_()) {
            stopped_ = true;
            return false;
        }
    }
    if (s.read <= block_) {
        ended_ = true;
        return false;
    }
    rest_ = {s.buffers[block_ % s.Buffers].get(), s.sizes[block_ % s.Buffers]};
    ++block_;
    return true;
}

std::string_view ReadAhead::next() {
    return fill() ? std::exchange(rest_, {}) : std::string_view{};
}

std::size_t ReadAhead::pull(std::span<char> buffer) {
    if (buffer.empty() || !fill()) {
        return 0;
    }
    const std::size_t count = std::min(buffer.size(), rest_.size());
    std::copy_n(rest_.data(), count, buffer.data());
    rest_.remove_prefix(count);
    return count;
}

std::size_t ReadArrived(std::istream& input, char* buffer, std::size_t size) {
    if (!input.read(buffer, 1)) {
        return 0;
    }
    std::size_t got = 1;
    while (got < size) {
        const std::streamsize more =
            input.readsome(buffer + got, static_cast<std::streamsize>(size - got));
        if (more <= 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    return got;
}

std::optional<std::string> ReadFileBlocks(const std::filesystem::path& path, const BlockSink& take,
                                          const StopRequested& stop) {
    // The file and the reason a read failed belong to the reading thread too: a stop may leave
    // a read from a pipe behind.
    struct FileRead {
        cw::FilePointer file;
        int failure = 0;
    };
    std::string reason;
    const auto read = std::make_shared<FileRead>(FileRead{cw::OpenForReading(path, reason), 0});
    if (!read->file) {
        return reason;
    }
    bool stopped = false;
    {
        ReadAhead reader(
            [read](char* buffer, std::size_t size) {
                // Read on the other thread, whose errno is its own.
                errno = 0;
                const std::size_t got = std::fread(buffer, 1, size, read->file.get());
                if (got == 0 && std::ferror(read->file.get())) {
                    read->failure = errno;
                }
                return got;
            },
            stop);
        stopped = TakeAll(reader, take);
    }
    if (!stopped && std::ferror(read->file.get())) {
        return read->failure != 0 ? std::strerror(read->failure) : "read error";
    }
    return std::nullopt;
}

std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take,
                                            const StopRequested& stop) {
    // Every read flushes the stream tied to the input (standard output, for standard input),
    // which `take` may be writing to on this thread meanwhile: they are untied while reading.
    std::ostream* const tied = input.tie(nullptr);
    bool stopped = false;
    {
        ReadAhead reader(
            [&input](char* buffer, std::size_t size) { return ReadArrived(input, buffer, size); },
            stop);
        stopped = TakeAll(reader, take);
    }
    if (stopped) {
        // The reading thread may still be waiting inside the stream.
        return std::nullopt;
    }
    input.tie(tied);
    if (input.bad()) {
        return "read error";
    }
    return std::nullopt;
}

} // namespace quorvel
