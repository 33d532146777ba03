#include "cw_test_support.h"

#include "log_lines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::cw::test {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> BeaconLinesOf(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return ReadTimeLine(line).has_value(); });
    return lines;
}

std::vector<MorseEvent> DecodeEvents(std::span<const float> samples, double rate,
                                     std::size_t block) {
    std::string error;
    const std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(rate, error);
    EXPECT_TRUE(decoder) << error;
    std::vector<MorseEvent> events;
    if (!decoder) {
        return events;
    }
    for (std::size_t at = 0; at < samples.size(); at += block) {
        decoder->push(samples.subspan(at, std::min(block, samples.size() - at)));
        for (MorseEvent& event : decoder->takeEvents()) {
            events.push_back(std::move(event));
        }
    }
    decoder->finish();
    for (MorseEvent& event : decoder->takeEvents()) {
        events.push_back(std::move(event));
    }
    return events;
}

std::string PlainText(std::span<const MorseEvent> events) {
    std::string text;
    for (const MorseEvent& event : events) {
        text += event.text();
    }
    return text;
}

std::vector<std::string> BeaconLines(std::span<const MorseEvent> events) {
    BeaconReader reader;
    reader.push(events);
    reader.finish();
    std::vector<std::string> lines;
    for (BeaconLine& line : reader.takeLines()) {
        lines.push_back(std::move(line.text));
    }
    return lines;
}

} // namespace quorvel::cw::test
