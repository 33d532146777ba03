#include "text_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quorvel {
namespace {

struct TextCase {
    std::string log;
    std::string text;
};

class TextOutputTest : public testing::TestWithParam<TextCase> {};

/// The text as --text prints it when the log arrives in two blocks split at `at`.
std::string Written(const std::string& log, std::size_t at) {
    std::ostringstream out;
    TextOutput text(out);
    text.push(std::string_view(log).substr(0, at));
    text.push(std::string_view(log).substr(at));
    text.finish();
    return out.str();
}

// Whatever block boundary falls inside a character, a CR LF or the byte-order mark, the text
// comes out as the input box would hold it.
TEST_P(TextOutputTest, WritesTheLinesAsReadWhereverTheBlocksEnd) {
    const TextCase& test = GetParam();
    for (std::size_t at = 0; at <= test.log.size(); ++at) {
        EXPECT_EQ(Written(test.log, at), test.text) << "split at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, TextOutputTest,
    testing::Values(TextCase{"JJ2YPM\r\nS1 80 40 64 20\r\n", "JJ2YPM\nS1 80 40 64 20\n"},
                    TextCase{"a\rb\nc\r\n\r\nd", "a\nb\nc\n\nd"},
                    TextCase{"a\xE2\x80\xA8"
                             "b\xE2\x80\xA9"
                             "c",
                             "a\nb\nc"},
                    TextCase{"\xEF\xBB\xBFJJ2YPL\n", "JJ2YPL\n"},
                    TextCase{"\xEF\xBB", "\xEF\xBF\xBD"},
                    TextCase{"S1 8\xC3 \xE9t\xE9 \xF0\x9F\x93\xA1\n",
                             "S1 8\xEF\xBF\xBD \xEF\xBF\xBDt\xEF\xBF\xBD \xF0\x9F\x93\xA1\n"},
                    TextCase{"caf\xC3\xA9\tHI\x01", "caf\xC3\xA9\tHI\x01"}, TextCase{"", ""}));

} // namespace
} // namespace quorvel
