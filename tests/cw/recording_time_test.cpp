// When a recording started, as the file says, and the time lines in its recovered text.
#include "cw_test_support.h"
#include "decode_recording.h"
#include "keyed_times.h"
#include "log_lines.h"
#include "morse_generator.h"
#include "recording.h"
#include "sound_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace quorvel::cw {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using test::ScratchFolder;

// The start time that every tagged case with a known start expects.
const sys_seconds PassStart = sys_days{2026y / 12 / 13} + 10h + 22min + 5s;

void SetDate(SNDFILE* file, const char* date) {
    sf_set_string(file, SF_STR_DATE, date);
}

// libsndfile's broadcast fields are fixed-width with no terminator kept; memcpy copies the full
// width, so each literal passed here must be at least that many bytes long.
void SetOrigination(SNDFILE* file, const char* date, const char* time) {
    SF_BROADCAST_INFO info{};
    std::memcpy(info.origination_date, date, sizeof info.origination_date);
    std::memcpy(info.origination_time, time, sizeof info.origination_time);
    sf_command(file, SFC_SET_BROADCAST_INFO, &info, sizeof info);
}

// One case: a label for test output, a file name (which may itself carry a time), the format, how
// to tag the file, and the expected start; nullopt means the reader must find none.
struct TaggedFile {
    const char* what;
    const char* name;
    int format;
    std::function<void(SNDFILE*)> tag;
    std::optional<sys_seconds> start;
};

void PrintTo(const TaggedFile& file, std::ostream* out) {
    *out << file.what;
}

constexpr int Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int Flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int Vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

// clang-format off
const TaggedFile TaggedFiles[] = {
    {"BWF origination", "pass.wav", Wav,
     [](SNDFILE* f) { SetOrigination(f, "2026-12-13", "10:22:05"); }, PassStart},
    {"BWF with other separators", "pass.wav", Wav,
     [](SNDFILE* f) { SetOrigination(f, "2026_12_13", "10.22.05"); }, PassStart},
    {"BWF without a date", "pass.wav", Wav,
     [](SNDFILE* f) { SetOrigination(f, "\0\0\0\0\0\0\0\0\0", "\0\0\0\0\0\0\0"); }, std::nullopt},
    {"FLAC DATE", "pass.flac", Flac,
     [](SNDFILE* f) { SetDate(f, "2026-12-13T10:22:05Z"); }, PassStart},
    {"Vorbis DATE in another zone", "pass.ogg", Vorbis,
     [](SNDFILE* f) { SetDate(f, "2026-12-13 11:22:05+01:00"); }, PassStart},
    {"a DATE without a time of day", "pass.ogg", Vorbis,
     [](SNDFILE* f) { SetDate(f, "2026-12-13"); }, std::nullopt},
    {"ground-station name", "satnogs_1234_2026-12-13T10-22-05.ogg", Vorbis,
     [](SNDFILE*) {}, PassStart},
    {"the file's metadata over its name", "pass_2026-12-13T09-00-00.wav", Wav,
     [](SNDFILE* f) { SetOrigination(f, "2026-12-13", "10:22:05"); }, PassStart},
    {"a name with an impossible time", "pass_2026-13-13T10-22-05.wav", Wav,
     [](SNDFILE*) {}, std::nullopt},
    {"nothing says", "pass.flac", Flac, [](SNDFILE*) {}, std::nullopt},
};
// clang-format on

/// Writes the samples in the format, tagged before the first sample as the formats want.
std::filesystem::path WriteTagged(const std::filesystem::path& path, std::span<const float> samples,
                                  int format, const std::function<void(SNDFILE*)>& tag) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = detail::OpenSoundFile(path, SFM_WRITE, info);
    // sf_strerror with a null file gives libsndfile's last error, which here is the failed open.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file != nullptr) {
        tag(file);
        // Noise peaks beyond full scale are clipped, as a sound card would.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
    }
    return path;
}

class RecordingStartTest : public testing::TestWithParam<TaggedFile> {};

TEST_P(RecordingStartTest, IsReadFromTheFile) {
    const TaggedFile& tagged = GetParam();
    // 800 zeros, a tenth of a second at 8000 Hz: the start comes from the tags or name alone, not
    // from the audio.
    const std::vector<float> silence(800, 0.0f);
    const std::filesystem::path path =
        WriteTagged(ScratchFolder() / tagged.name, silence, tagged.format, tagged.tag);
    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->startTime(), tagged.start);
}

INSTANTIATE_TEST_SUITE_P(Files, RecordingStartTest, testing::ValuesIn(TaggedFiles));

// A pass whose last line comes after a long silence: time lines before the callsign and after
// the gap, each within a second of when the line's last mark ended; the offsets into the
// recording when its start is unknown; the start given over the file's own.
TEST(RecordingTimeLines, GoBeforeCallsignsAndAfterLongGaps) {
    GeneratorOptions options;
    options.wpm = 22;
    options.toneHz = 812;
    options.noise = true;
    options.snrDb = 3;
    // A fixed seed makes the noise, and so the decoded times, the same on every run.
    options.seed = 31;
    const std::string first = "JJ2YPM\nS1 80 40 64 20\n";
    const std::string second = "S2 BC 1E 85 AA\n";
    const quorvel::test::PassWithGap pass = quorvel::test::KeyWithGap(first, second, 40, options);
    const std::vector<float>& samples = pass.samples;
    const std::vector<double>& truth = pass.lastMarkEnds;
    const std::filesystem::path folder = ScratchFolder();

    const std::filesystem::path path =
        WriteTagged(folder / "pass.flac", samples, Flac,
                    [](SNDFILE* f) { SetDate(f, "2026-12-13T10:22:05Z"); });
    // Five lines: the three beacon lines and two time lines, at index 0 before the callsign and at
    // index 3 after the gap, checked against mark ends 0 and 2.
    const auto expectTimes = [&](const RecoveredText& text, sys_seconds start) {
        ASSERT_EQ(text.lines.size(), 5u) << text.message;
        EXPECT_EQ(test::BeaconLinesOf(text.lines),
                  (std::vector<std::string>{"JJ2YPM", "S1 80 40 64 20", "S2 BC 1E 85 AA"}));
        for (const auto& [at, line] : {std::pair{0, 0}, std::pair{3, 2}}) {
            const std::optional<ReceptionTime> time = ReadTimeLine(text.lines[at]);
            ASSERT_TRUE(time) << text.lines[at];
            EXPECT_EQ(time->kind, ReceptionTime::Kind::Utc);
            // The time line minus the start gives seconds into the recording, which must be within
            // a second of when that line's last mark ended.
            const double heard =
                static_cast<double>((time->seconds - start.time_since_epoch()).count());
            EXPECT_NEAR(heard, truth[line], 1.0) << text.lines[at];
        }
    };
    expectTimes(DecodeRecording(path), PassStart);

    RecordingDecodeOptions given;
    // A start given in the options wins over the file's DATE tag, so every time shifts by the
    // hour.
    given.start = PassStart + 1h;
    std::vector<std::string> streamed;
    given.onLine = [&streamed](const std::string& line) { streamed.push_back(line); };
    const RecoveredText moved = DecodeRecording(path, given);
    expectTimes(moved, PassStart + 1h);
    // onLine receives each line as it comes, in order, and they must be exactly the returned
    // lines.
    EXPECT_EQ(streamed, moved.lines);

    const std::filesystem::path untagged =
        WriteTagged(folder / "untagged.flac", samples, Flac, [](SNDFILE*) {});
    const RecoveredText offsets = DecodeRecording(untagged);
    ASSERT_EQ(offsets.lines.size(), 5u);
    // With no start known, the time line is an offset of whole seconds, truncated: a mark ending
    // at 3.7 s gives 3 s.
    EXPECT_EQ(offsets.lines[0],
              TimeLine(ReceptionTime::Offset(seconds{static_cast<int>(truth[0])})));
}

} // namespace
} // namespace quorvel::cw
