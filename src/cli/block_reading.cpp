#include "block_reading.h"

#include "portable_io.h"

#include <array>
#include <cerrno>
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

/// Reads on a thread of its own, a few blocks ahead of `take`: the system's copying of the input
/// and the decoding then overlap, and a block costs the longer of the two instead of both.
void ReadAhead(const ReadSome& readSome, const BlockSink& take) {
    constexpr std::size_t Buffers = 3;
    std::array<std::unique_ptr<char[]>, Buffers> buffers;
    for (auto& buffer : buffers) {
        buffer = std::make_unique<char[]>(BlockBytes);
    }
    std::array<std::size_t, Buffers> sizes{};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t read = 0;  // blocks filled
    std::size_t taken = 0; // blocks handed on, their buffers free again
    bool ended = false;
    bool stop = false;

    std::thread reader([&] {
        for (std::size_t block = 0;; ++block) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || block - taken < Buffers; });
                if (stop) {
                    return;
                }
            }
            const std::size_t got = readSome(buffers[block % Buffers].get(), BlockBytes);
            {
                const std::lock_guard lock(mutex);
                sizes[block % Buffers] = got;
                read += got > 0 ? 1 : 0;
                ended = got == 0;
            }
            changed.notify_all();
            if (got == 0) {
                return;
            }
        }
    });
    // However handing on ends, the reader stops before the buffers go.
    struct StopReader {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        std::thread& reader;
        ~StopReader() {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            reader.join();
        }
    } const stopReader{mutex, changed, stop, reader};

    for (std::size_t block = 0;; ++block) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return read > block || ended; });
            if (read <= block) {
                return;
            }
        }
        if (!take({buffers[block % Buffers].get(), sizes[block % Buffers]})) {
            return;
        }
        {
            const std::lock_guard lock(mutex);
            taken = block + 1;
        }
        changed.notify_all();
    }
}

} // namespace

std::optional<std::string> ReadFileBlocks(const std::filesystem::path& path,
                                          const BlockSink& take) {
    std::string reason;
    const cw::FilePointer file = cw::OpenForReading(path, reason);
    if (!file) {
        return reason;
    }
    // Read on the other thread, whose errno is its own.
    int failure = 0;
    ReadAhead(
        [&file, &failure](char* buffer, std::size_t size) {
            errno = 0;
            const std::size_t got = std::fread(buffer, 1, size, file.get());
            if (got == 0 && std::ferror(file.get())) {
                failure = errno;
            }
            return got;
        },
        take);
    if (std::ferror(file.get())) {
        return failure != 0 ? std::strerror(failure) : "read error";
    }
    return std::nullopt;
}

std::optional<std::string> ReadStreamBlocks(std::istream& input, const BlockSink& take) {
    // Every read flushes the stream tied to the input (standard output, for standard input),
    // which `take` may be writing to on this thread meanwhile: they are untied while reading.
    std::ostream* const tied = input.tie(nullptr);
    ReadAhead(
        [&input](char* buffer, std::size_t size) {
            input.read(buffer, static_cast<std::streamsize>(size));
            return static_cast<std::size_t>(input.gcount());
        },
        take);
    input.tie(tied);
    if (input.bad()) {
        return "read error";
    }
    return std::nullopt;
}

} // namespace quorvel
