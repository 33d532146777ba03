#include "block_reading.h"

#include "portable_io.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {
namespace {

/// Fills a buffer with the next bytes of the input; 0 at its end or when reading failed.
using ReadSome = std::function<std::size_t(char* buffer, std::size_t size)>;

/// Large enough that reading costs no more than the system's copy, small enough that a block
/// is still in the processor's cache when it is decoded.
constexpr std::size_t BlockBytes = std::size_t{1} << 18;

/// How often a wait for the next block looks whether the program was asked to stop.
constexpr std::chrono::milliseconds StopPoll{50};

/// How long a stop waits for a read under way to end before leaving it behind.
constexpr std::chrono::milliseconds ReadGrace{200};

/// What the reading thread and the one handing blocks on share. It lives as long as either
/// holds it: on a stop, a read that waits for input that may never come is left behind with it.
struct ReadAheadState {
    static constexpr std::size_t Buffers = 3;

    explicit ReadAheadState(ReadSome readSomeBytes) : readSome(std::move(readSomeBytes)) {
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
    std::size_t taken = 0; // blocks handed on, their buffers free again
    bool ended = false;
    bool stop = false;
    bool reading = false; // the reader is inside readSome
};

void ReadBlocks(const std::shared_ptr<ReadAheadState>& state) {
    ReadAheadState& s = *state;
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

/// Reads on a thread of its own, a few blocks ahead of `take`: the system's copying of the input
/// and the decoding then overlap, and a block costs the longer of the two instead of both.
/// Returns whether `stop` or `take` ended it before the input ended.
bool ReadAhead(ReadSome readSome, const BlockSink& take, const StopRequested& stop) {
    const auto state = std::make_shared<ReadAheadState>(std::move(readSome));
    ReadAheadState& s = *state;
    std::thread reader(ReadBlocks, state);
    const auto stopRequested = [&stop] { return stop && stop(); };
    // However handing on ends, the reader stops before this returns, or is left behind with
    // its share of the state when it waits for input that does not come.
    struct StopReader {
        ReadAheadState& s;
        std::thread& reader;
        ~StopReader() {
            std::unique_lock lock(s.mutex);
            s.stop = true;
            s.changed.notify_all();
            const bool idle = s.changed.wait_for(lock, ReadGrace, [this] { return !s.reading; });
            lock.unlock();
            if (idle) {
                reader.join();
            } else {
                reader.detach();
            }
        }
    } const stopReader{s, reader};

    for (std::size_t block = 0;; ++block) {
        {
            std::unique_lock lock(s.mutex);
            while (!s.changed.wait_for(lock, StopPoll, [&] { return s.read > block || s.ended; })) {
                if (stopRequested()) {
                    return true;
                }
            }
            if (s.read <= block) {
                return false;
            }
        }
        if (!take({s.buffers[block % s.Buffers].get(), s.sizes[block % s.Buffers]})) {
            return true;
        }
        {
            const std::lock_guard lock(s.mutex);
            s.taken = block + 1;
        }
        s.changed.notify_all();
        if (stopRequested()) {
            return true;
        }
    }
}

} // namespace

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
    const bool stopped = ReadAhead(
        [read](char* buffer, std::size_t size) {
            // Read on the other thread, whose errno is its own.
            errno = 0;
            const std::size_t got = std::fread(buffer, 1, size, read->file.get());
            if (got == 0 && std::ferror(read->file.get())) {
                read->failure = errno;
            }
            return got;
        },
        take, stop);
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
    const bool stopped = ReadAhead(
        [&input](char* buffer, std::size_t size) { return ReadArrived(input, buffer, size); }, take,
        stop);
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
