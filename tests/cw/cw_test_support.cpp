/*
 * Test helpers run samples through the Morse decoder, the beacon reader or the whole beacon
 * pipeline, and reduce what comes out to plain strings. Samples are pushed in blocks, and output
 * is drained after every push. Then finish() flushes what is still held, and one last take
 * collects it. Text helpers split on line ends and drop any line that ReadTimeLine parses.
 */
#include "cw_test_support.h"

#include "log_lines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::cw::test {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline strips each '\n', and a final line end adds no empty line: "A\nB\n" gives {"A",
    // "B"}, and empty text gives no lines.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> BeaconLinesOf(std::vector<std::string> lines) {
    // A line is dropped exactly when ReadTimeLine yields a value for it; the rest keep their
    // order.
    std::erase_if(lines, [](const std::string& line) { return ReadTimeLine(line).has_value(); });
    return lines;
}

std::vector<MorseEvent> DecodeEvents(std::span<const float> samples, double rate,
                                     std::size_t block) {
    std::string error;
    const std::unique_ptr<MorseDecoder> decoder = MorseDecoder::Create(rate, error);
    // EXPECT rather than ASSERT, because this function returns a value: a failed Create is
    // reported with its message and the caller gets no events.
    EXPECT_TRUE(decoder) << error;
    std::vector<MorseEvent> events;
    if (!decoder) {
        return events;
    }
    for (std::size_t at = 0; at < samples.size(); at += block) {
        // The last block may be short: 10000 samples in blocks of 4096 go as 4096, 4096 and 1808.
        // Draining after each push keeps events in the order they were made.
        decoder->push(samples.subspan(at, std::min(block, samples.size() - at)));
        for (MorseEvent& event : decoder->takeEvents()) {
            events.push_back(std::move(event));
        }
    }
    // finish() lets the decoder give up what it still holds, so its last events are taken once
    // more below.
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

std::vector<std::string> WrittenLines(std::span<const MorseEvent> events) {
    BeaconReader reader;
    // The reader gets every event in one push, then finish(), so lines still open at the end are
    // written too.
    reader.push(events);
    reader.finish();
    return Texts(reader.takeLines());
}

std::vector<std::string> BeaconLines(std::span<const MorseEvent> events) {
    std::vector<std::string> lines = WrittenLines(events);
    for (std::string& line : lines) {
        // The best reading is made into a std::string before it replaces the line.
        line = std::string(BestReading(line));
    }
    return lines;
}

PipelineUpdate ReadThroughPipeline(std::span<const float> samples, double rate, std::size_t block) {
    std::string error;
    const std::unique_ptr<BeaconPipeline> pipeline = BeaconPipeline::Create(rate, error);
    EXPECT_TRUE(pipeline) << error;
    PipelineUpdate all;
    if (!pipeline) {
        return all;
    }
    // Lines and spectrum are appended and characters summed, but status is overwritten, so the
    // result carries the status of the last take, the one after finish().
    const auto gather = [&all](PipelineUpdate update) {
        all.lines.insert(all.lines.end(), update.lines.begin(), update.lines.end());
        all.characters += update.characters;
        all.spectrum.insert(all.spectrum.end(), update.spectrum.begin(), update.spectrum.end());
        all.status = update.status;
    };
    for (std::size_t at = 0; at < samples.size(); at += block) {
        pipeline->push(samples.subspan(at, std::min(block, samples.size() - at)));
        gather(pipeline->take());
    }
    pipeline->finish();
    gather(pipeline->take());
    return all;
}

std::vector<std::string> Texts(const std::vector<BeaconLine>& lines) {
    std::vector<std::string> texts;
    for (const BeaconLine& line : lines) {
        texts.push_back(line.text);
    }
    return texts;
}

} // namespace quorvel::cw::test
