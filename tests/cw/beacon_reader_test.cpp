#include "beacon_reader.h"
#include "cw_test_support.h"
#include "decoder.h"
#include "line_check.h"
#include "morse_code.h"
#include "morse_generator.h"

#include <gtest/gtest.h>

namespace quorvel {

void PrintTo(const LineFinding& finding, std::ostream* out) {
    *out << finding.line << ':' << finding.column << '+' << finding.length << " @"
         << finding.position << ": " << finding.message;
}

namespace cw {
namespace {

using test::BeaconLines;
using test::DecodeEvents;
using test::PlainText;

/// Events from a compact script: "A" is a character read as A for sure, "I|A-2" one read as
/// I with A as a reading e^2 times less likely, "T|-3" one read as T or, e^3 times less likely,
/// as nothing, "_" a word gap. Each takes 0.2 s.
std::vector<MorseEvent> Script(std::initializer_list<const char*> items) {
    std::vector<MorseEvent> events;
    double time = 0;
    for (const std::string item : items) {
        MorseEvent event;
        event.start = time;
        event.end = time + 0.2;
        time += 0.3;
        if (item == "_") {
            event.kind = MorseEvent::Kind::WordGap;
        } else {
            std::size_t at = 0;
            while (at < item.size()) {
                std::size_t end = item.find('|', at);
                end = end == std::string::npos ? item.size() : end;
                const std::string part = item.substr(at, end - at);
                const std::size_t minus = part.find('-', part.starts_with('-') ? 0 : 1);
                const float score = minus == std::string::npos ? 0 : std::stof(part.substr(minus));
                event.readings.push_back({part.substr(0, minus), score});
                at = end + 1;
            }
        }
        events.push_back(event);
    }
    return events;
}

struct LayoutCase {
    const char* name;
    std::vector<MorseEvent> events;
    std::vector<std::string> lines;
};

// clang-format off
const LayoutCase LayoutCases[] = {
    {"callsign and telemetry lines",
     Script({"J", "J", "2", "Y", "P", "M", "_", "S", "1", "_", "8", "0", "_", "4", "0", "_", "6",
             "4", "_", "2", "0", "_", "M", "6", "_", "3", "C", "1", "_", "0", "A", "0", "_", "2"}),
     {"JJ2YPM", "S1 80 40 64 20", "M6 3C1 0A0 2"}},
    // A field heard without the word gap before it: where the fields part is not sure.
    {"fields heard without the word gap between them",
     Script({"M", "2", "_", "1", "A", "3", "0", "F", "F"}),
     {"?M2 1A3 0FF"}},
    {"other text kept on lines of its own",
     Script({"C", "Q", "_", "C", "Q", "_", "J", "J", "2", "Y", "P", "L", "_", "H", "I", "_", "H",
             "I"}),
     {"CQ CQ", "JJ2YPL", "HI HI"}},
    {"a stray letter inside a line is kept after it",
     Script({"M", "4", "_", "0", "0", "5", "_", "T", "_", "0", "2", "C"}),
     {"M4 005 02C", "T"}},
    {"a line cut short by the next tag",
     Script({"S", "2", "_", "B", "C", "_", "1", "E", "_", "M", "2", "_", "1", "A", "3", "_", "0",
             "F", "F"}),
     {"?S2 BC 1E", "M2 1A3 0FF"}},
    // Where the best reading does not fit the beacon, a close one that does wins; the line is
    // sure only when no other reading comes close. What the reader made up is never sure: a
    // letter or digit no reading gave, two characters read as one, a line or field cut short.
    {"a tag's letter", Script({"N|M-2", "6", "_", "3", "C", "1", "_", "0", "A", "0", "_", "2"}),
     {"M6 3C1 0A0 2"}},
    {"a field's digit, the only reading that fits",
     Script({"S", "1", "_", "8", "0", "_", "I|A-3", "0", "_", "6", "4", "_", "2", "0"}),
     {"S1 80 A0 64 20"}},
    {"a callsign letter", Script({"J", "J", "2", "Y", "P", "K|M-4"}), {"?JJ2YPM"}},
    {"two characters read as one", Script({"M", "4", "_", "0", "0", "5", "_", "0", "ET|A-1", "C"}),
     {"M4 005 0AC"}},
    {"no reading is a digit: the nearest digit stands in",
     Script({"M", "4", "_", "0", "0", "V", "_", "0", "2", "C"}), {"?M4 003 02C"}},
    // What noise and weak signals do to the characters. Which of E and 5 is the noise is not
    // sure: E is a digit too.
    {"a stray dot inside a field, no word gap either side",
     Script({"M", "4", "_", "0", "0", "E", "5", "_", "0", "2", "C"}), {"?M4 005 02C", "E"}},
    {"a stray dot between two lines does not derail the next",
     Script({"S", "2", "_", "B", "C", "_", "1", "E", "_", "8", "5", "_", "A", "A", "E", "S", "1",
             "_", "8", "5", "_", "4", "1", "_", "6", "3", "_", "2", "2"}),
     {"S2 BC 1E 85 AA", "E", "S1 85 41 63 22"}},
    {"two characters given apart that make one digit",
     Script({"M", "4", "_", "0", "0", "5", "_", "0", "2", "I", "N"}), {"?M4 005 02F"}},
    {"a field a character short", Script({"M", "4", "_", "0", "5", "_", "0", "2", "C"}),
     {"?M4 05 02C"}},
    {"marks that may be noise, where nothing fits", Script({"M", "4", "_", "0", "0", "5", "_",
                                                             "T|-3", "_", "0", "2", "C"}),
     {"M4 005 02C"}},
    {"marks that may be noise, where a digit fits",
     Script({"S", "2", "_", "B", "C", "_", "1", "E|-3", "_", "8", "5", "_", "A", "A"}),
     {"S2 BC 1E 85 AA"}},
};
// clang-format on

void PrintTo(const LayoutCase& layout, std::ostream* out) {
    *out << layout.name;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, Lines) {
    EXPECT_EQ(test::WrittenLines(GetParam().events), GetParam().lines) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutTest, testing::ValuesIn(LayoutCases));

/// The lines as the input box holds them, CR LF apart.
std::u16string Log(const std::vector<std::string>& lines) {
    std::u16string log;
    for (const std::string& line : lines) {
        log += std::u16string(line.begin(), line.end()) + u"\r\n";
    }
    return log;
}

TEST(BeaconReader, ADoubtfulCharacterMakesTheLineDoubtfulForThePassAndTheCheckSaysWhy) {
    // The same M4 line twice: once every character sure, once a 2 that might have been a 3.
    BeaconReader reader;
    reader.push(Script({"M", "4", "_", "0", "0", "5", "_", "0", "2", "1", "_"}));
    reader.push(Script({"M", "4", "_", "0", "0", "5", "_", "0", "2|3-2", "1"}));
    reader.finish();
    const std::vector<BeaconLine> lines = reader.takeLines();
    ASSERT_EQ(test::Texts(lines), (std::vector<std::string>{"M4 005 021", "?M4 005 021"}));
    EXPECT_FALSE(lines[0].doubtful());
    ASSERT_TRUE(lines[1].doubtful());
    EXPECT_EQ(lines[1].doubts, (std::vector<DoubtfulCharacter>{{9, "3"}}));
    EXPECT_LT(lines[1].margin, BeaconReader::SureMargin);

    // The decoding pass takes the sure line only.
    const std::u16string log = Log(test::Texts(lines));
    TelemetryState state;
    DecodeTelemetryText(log, state);
    EXPECT_EQ(state.table(FrameType::M4).count(), 1);

    // The check names the character and what else it could be, while the line is as written;
    // a doubtful line it knows nothing of, or one edited since, it explains as a whole.
    KnownDoubts known;
    known.add(lines[1].doubt());
    const std::string remove = "check it, then remove the ? once checked";
    EXPECT_EQ(CheckTelemetryText(log, LineBreaks::CrLf, &known),
              (std::vector<LineFinding>{
                  {2, 10, 1, "'2' is doubtful, it could also be 3: " + remove, 21}}));
    const std::vector<LineFinding> general = CheckTelemetryText(u"?M4 005 031");
    ASSERT_EQ(general.size(), 1u);
    EXPECT_EQ(general[0].message,
              "doubtful line: the Morse decoder's best reading, not sure of every character; " +
                  remove);
    // Once checked and the "?" removed, the line is data.
    DecodeTelemetryText(Log({"M4 005 021", std::string(BestReading(lines[1].text))}), state);
    EXPECT_EQ(state.table(FrameType::M4).count(), 2);
}

TEST(BeaconReader, QsoTextNeverBecomesASureBeaconLine) {
    // Heard for sure, character by character: an ordinary exchange whose numbers look like
    // fields ("RST 579 579 NAME" once came out as "S1 57 95 79 DA"), and calls that start
    // like tags.
    const std::vector<std::string> texts = {"UR RST 579 579 NAME HANS", "M6ABC DE S21ABC K",
                                            "S2 BC 5NN TU 73", "M4 005 TNX FER QSO"};
    for (const std::string& text : texts) {
        std::vector<std::string> items;
        for (const char c : text) {
            items.push_back(c == ' ' ? "_" : std::string(1, c));
        }
        std::vector<MorseEvent> events;
        double time = 0;
        for (const std::string& item : items) {
            MorseEvent event;
            event.start = time;
            event.end = time += 0.3;
            event.kind = item == "_" ? MorseEvent::Kind::WordGap : MorseEvent::Kind::Character;
            if (item != "_") {
                event.readings.push_back({item, 0});
            }
            events.push_back(event);
        }
        for (const std::string& line : test::WrittenLines(events)) {
            EXPECT_FALSE(IsBeaconDataLine(line)) << text << " gave " << line;
        }
    }
}

TEST(BeaconReader, TelemetryLineIsOutWithItsLastDigit) {
    BeaconReader reader;
    reader.push(Script({"M", "6", "_", "3", "C", "1", "_", "0", "A", "0", "_"}));
    EXPECT_TRUE(reader.takeLines().empty());
    reader.push(Script({"2"}));
    const std::vector<BeaconLine> lines = reader.takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "M6 3C1 0A0 2");
}

TEST(BeaconReader, ResolvesADoubtfulDashThatAPlainReadingGetsWrong) {
    // "A" in "1A3" keyed with a dash of 1.6 dots: read alone it is more likely I (two dots)
    // than A, but an I cannot stand in a hexadecimal field.
    GeneratorOptions options;
    options.noise = true;
    options.snrDb = 10;
    std::vector<KeyingElement> keying = KeyingOf("M2 1A3 0FF", options);
    // Marks: M(2) 2(5) 1(5), then A's dot and dash.
    std::size_t mark = 0;
    for (KeyingElement& element : keying) {
        if (element.keyDown && mark++ == 13) {
            element.units = 1.6;
        }
    }
    const std::vector<float> samples = Synthesize(keying, options);
    const std::vector<MorseEvent> events = DecodeEvents(samples, options.sampleRate);
    EXPECT_EQ(PlainText(events), "M2 1I3 0FF");
    EXPECT_EQ(BeaconLines(events), std::vector<std::string>{"M2 1A3 0FF"});
}

} // namespace
} // namespace cw
} // namespace quorvel
