#include "block_reading.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

} // namespace
} // namespace quorvel
