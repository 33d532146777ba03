#include "block_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace quorvel {
namespace {

/// A stream buffer that counts how often it is flushed.
class FlushCount : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return 0;
    }
};

// Standard input is tied to standard output, which findings and --text are written to while
// the reading thread reads: a flush from there would race with those writes.
TEST(BlockReadingTest, ReadingAStreamNeverFlushesTheStreamTiedToIt) {
    FlushCount flushes;
    std::ostream tied(&flushes);
    const std::string bytes(3 << 18, 'x');
    std::istringstream input(bytes);
    input.tie(&tied);
    std::string read;
    EXPECT_EQ(ReadStreamBlocks(input,
                               [&read](std::string_view block) {
                                   read += block;
                                   return true;
                               }),
              std::nullopt);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(flushes.flushes, 0);
    EXPECT_EQ(input.tie(), &tied);
}

// What has arrived is handed on at once, however much was asked for, and a stream that then goes
// quiet holds no one: a stop ends the wait for its next bytes.
TEST(BlockReadingTest, ArrivedBytesComeAtOnceAndAStopEndsTheWaitForMore) {
    using namespace std::chrono_literals;
    struct Quiet {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        int reads = 0;
    };
    const auto quiet = std::make_shared<Quiet>();
    std::atomic<bool> stop{false};
    ReadAhead reader(
        [quiet](char* buffer, std::size_t) -> std::size_t {
            std::unique_lock lock(quiet->mutex);
            if (quiet->reads++ == 0) {
                std::memcpy(buffer, "hello", 5);
                return 5;
            }
            quiet->released.wait(lock, [&] { return quiet->release; });
            return 0;
        },
        [&stop] { return stop.load(); });
    std::array<char, 100> buffer{};
    EXPECT_EQ(reader.pull(std::span(buffer).first(3)), 3u);
    EXPECT_EQ(reader.next(), "lo");
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    EXPECT_EQ(reader.pull(buffer), 0u);
    EXPECT_TRUE(reader.stopped());
    EXPECT_FALSE(reader.ended());
    stopper.join();
    {
        const std::lock_guard lock(quiet->mutex);
        quiet->release = true;
    }
    quiet->released.notify_all();
}

} // namespace
} // namespace quorvel
