/*
 * Checks that recordings decode to the beacon text, whether read from a file or from a stream. A
 * noisy generated beacon is written in each sound format, then DecodeRecording's lines, outcome,
 * reason and message are compared with what is expected. A parameterized suite over BadFiles
 * builds one broken file per case and checks the start of the reason. RecordingReader is also
 * driven directly to check channels, frame counts and non-finite samples. Stream hands out a
 * file's bytes in small pieces through PullBytes, so DecodeRecordingStream can be compared with
 * decoding the same file, and each line's arrival can be measured in bytes taken.
 */
#include "cw_test_support.h"
#include "decode_recording.h"
#include "external_tools.h"
#include "hostile_inputs.h"
#include "keyed_times.h"
#include "morse_generator.h"
#include "recording.h"
#include "sound_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace quorvel::cw {
namespace {

using quorvel::test::WriteSound;
using test::Lines;
using test::ScratchFolder;

// Keys the beacon text with noise added at the given rate and SNR (8000 Hz and 0 dB unless given),
// as the input for most of the tests below.
std::vector<float> Beacon(double rate = 8000, double snrDb = 0) {
    GeneratorOptions options;
    options.sampleRate = rate;
    options.noise = true;
    options.snrDb = snrDb;
    return GenerateMorse(test::DaughterBeacon, options);
}

// Binary mode keeps every byte as it is, because the result serves both as expected text and as
// the raw bytes of a stream.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Each container makes the full round trip: written, recognised as a recording, then decoded to
// exactly the beacon's lines, three of them.
TEST(Recording, EachFormatDecodes) {
    const std::filesystem::path folder = ScratchFolder();
    const std::vector<float> samples = Beacon();
    for (const char* name : {"pass.wav", "pass.flac", "pass.ogg", "pass.opus", "pass.mp3"}) {
        const std::filesystem::path path = folder / name;
        ASSERT_EQ(WriteRecording(path, samples, 8000), "") << name;
        EXPECT_TRUE(IsRecording(path)) << name;
        const RecoveredText text = DecodeRecording(path);
        EXPECT_EQ(text.outcome, RecoveredText::Outcome::Decoded) << name << ": " << text.message;
        EXPECT_EQ(test::BeaconLinesOf(text.lines), Lines(test::DaughterBeacon)) << name;
        EXPECT_EQ(text.beaconLines, 3) << name;
    }
}

TEST(Recording, SampleRecordingGivesItsText) {
    const std::filesystem::path samples = QUORVEL_SAMPLES_DIR;
    // The lines must equal the companion text exactly, not just its beacon lines, and a text file
    // beside it must not count as a recording.
    const RecoveredText text = DecodeRecording(samples / "daughter-pass-audio.ogg");
    EXPECT_EQ(text.outcome, RecoveredText::Outcome::Decoded) << text.message;
    EXPECT_EQ(text.lines, Lines(ReadText(samples / "daughter-pass-audio.txt")));
    EXPECT_FALSE(IsRecording(samples / "daughter-pass.txt"));
}

TEST(Recording, StereoIsMixedDown) {
    const std::filesystem::path path = ScratchFolder() / "stereo.wav";
    const std::vector<float> mono = Beacon(11025);
    std::vector<float> stereo;
    for (const float x : mono) {
        stereo.push_back(x);        // the receiver's audio on the left
        stereo.push_back(0.3f * x); // and quieter on the right
    }
    // Written through libsndfile directly to get two channels; sf_writef_float counts frames, so
    // mono.size() frames consume twice as many floats.
    SF_INFO info{};
    info.samplerate = 11025;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = detail::OpenSoundFile(path, SFM_WRITE, info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, stereo.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(file);

    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    ASSERT_TRUE(reader) << error;
    // The reader reports the file's two channels but hands out mixed frames, so a block of 1000
    // takes 1000 frames.
    EXPECT_EQ(reader->channels(), 2);
    std::vector<float> block(1000);
    ASSERT_EQ(reader->read(block), 1000u);
    // The mix averages the channels: (x + 0.3x) / 2 = 0.65x, so a sample of 0.2 reads as 0.13.
    EXPECT_NEAR(block[500], 0.65f * mono[500], 1e-6);
    EXPECT_EQ(test::BeaconLinesOf(DecodeRecording(path).lines), Lines(test::DaughterBeacon));
}

// One failure case: a name shown by PrintTo in test output, a function that builds the file, and a
// prefix the reason must start with, leaving room for any detail after "(" or ": ".
struct BadFile {
    const char* name;
    /// Makes the file in the folder and returns its path.
    std::filesystem::path (*make)(const std::filesystem::path& folder);
    const char* reason; ///< the start of the reason
};

std::filesystem::path Written(const std::filesystem::path& path, std::span<const float> samples,
                              double rate) {
    // Returns the path even when writing fails, so a case stays one expression and the failure
    // shows as an expectation.
    EXPECT_EQ(WriteRecording(path, samples, rate), "");
    return path;
}

// clang-format off
const BadFile BadFiles[] = {
    {"text log", [](const std::filesystem::path& folder) {
         // A text log given a .wav name: the extension alone must not make it a recording.
         const std::filesystem::path path = folder / "log.wav";
         std::ofstream(path) << "JJ2YPM\nS1 80 40 64 20\n";
         return path;
     }, "unsupported or damaged recording ("},
    {"zero bytes", [](const std::filesystem::path& folder) {
         const std::filesystem::path path = folder / "zero.ogg";
         // The temporary stream creates an empty file and closes it at the end of the statement.
         std::ofstream{path};
         return path;
     }, "unsupported or damaged recording ("},
    {"no samples", [](const std::filesystem::path& folder) {
         return Written(folder / "empty.wav", {}, 8000);
     }, "empty recording (no samples)"},
    {"truncated", [](const std::filesystem::path& folder) {
         const std::filesystem::path path = Written(folder / "cut.wav", Beacon(), 8000);
         // Halving the size cuts off sample data while the header still announces the full count,
         // which is what makes it truncated rather than damaged.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         return path;
     }, "truncated recording: "},
    {"silence", [](const std::filesystem::path& folder) {
         // 80000 zeros are ten seconds at 8000 Hz: long enough to search, with nothing to find.
         return Written(folder / "silence.flac", std::vector<float>(80000, 0.0f), 8000);
     }, "no Morse signal found"},
    {"pure noise", [](const std::filesystem::path& folder) {
         std::vector<float> noise(8000 * 30, 0.0f);
         AddNoise(noise, 8000, 0.5, 0, 3);
         return Written(folder / "noise.flac", noise, 8000);
     }, "no Morse signal found"},
    {"rate too low", [](const std::filesystem::path& folder) {
         // 4000 Hz is below the range that the reason itself names.
         return Written(folder / "slow.wav", std::vector<float>(4000, 0.1f), 4000);
     }, "sample rate 4000 Hz is not supported (8000 to 192000 Hz)"},
    {"missing", [](const std::filesystem::path& folder) { return folder / "absent.ogg"; },
     "no such file"},
    {"folder", [](const std::filesystem::path& folder) { return folder; },
     "a folder, not a recording"},
};
// clang-format on

void PrintTo(const BadFile& file, std::ostream* out) {
    *out << file.name;
}

class BadFileTest : public testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, FailsWithTheReason) {
    const std::filesystem::path path = GetParam().make(ScratchFolder());
    const RecoveredText text = DecodeRecording(path);
    EXPECT_EQ(text.outcome, RecoveredText::Outcome::Failed) << GetParam().name;
    EXPECT_TRUE(text.reason.starts_with(GetParam().reason))
        << GetParam().name << ": " << text.reason;
    // The message is always the path text, a colon and the reason, so a caller can print the
    // message alone.
    EXPECT_EQ(text.message, PathText(path) + ": " + text.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFileTest, testing::ValuesIn(BadFiles));

TEST(Recording, NoiseAndSilenceSayExactlyNoMorseSignalFound) {
    const std::filesystem::path path =
        Written(ScratchFolder() / "line in.wav", std::vector<float>(80000, 0.0f), 8000);
    const RecoveredText text = DecodeRecording(path);
    EXPECT_EQ(text.reason, "no Morse signal found");
    EXPECT_EQ(text.message, PathText(path) + ": no Morse signal found");
}

TEST(Recording, ProgressRunsToTheEndAndCancelStopsAtOnce) {
    // A 48000 Hz recording gives enough work for more than five progress reports.
    const std::filesystem::path path = Written(ScratchFolder() / "long.wav", Beacon(48000), 48000);
    std::vector<double> fractions;
    RecordingDecodeOptions options;
    options.progress = [&](std::optional<double> fraction) {
        // An unknown fraction is stored as -1, so is_sorted accepts one only before every known
        // fraction.
        fractions.push_back(fraction.value_or(-1));
        return true;
    };
    const RecoveredText done = DecodeRecording(path, options);
    EXPECT_EQ(done.outcome, RecoveredText::Outcome::Decoded);
    ASSERT_GT(fractions.size(), 5u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    int calls = 0;
    // Returning false on the third call must stop decoding there: exactly three calls, and
    // Cancelled rather than Decoded or Failed.
    options.progress = [&](std::optional<double>) {
        ++calls;
        return calls < 3;
    };
    const RecoveredText cancelled = DecodeRecording(path, options);
    EXPECT_EQ(cancelled.outcome, RecoveredText::Outcome::Cancelled);
    EXPECT_EQ(calls, 3);
}

/// Reads the recording to its end; returns the frames read, and the reason when it stopped
/// early.
std::int64_t ReadToEnd(const std::filesystem::path& path, std::string& error) {
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    if (!reader) {
        // -1 tells a failed open, whose reason Open has already put in error, from a recording
        // with zero frames.
        return -1;
    }
    std::vector<float> block(4096);
    std::int64_t frames = 0;
    // read returns the frames it filled; zero ends the loop at the end of the recording or on an
    // error.
    while (const std::size_t got = reader->read(block)) {
        frames += static_cast<std::int64_t>(got);
    }
    // Read after the loop, the reader's error tells a clean end (empty) from a stop partway
    // through.
    error = reader->error();
    return frames;
}

// The encoder's delay and padding are no missing frames: a whole MP3 reads to its end without
// complaint at every rate, with or without a Xing header.
TEST(Recording, CompleteMp3IsNeverTruncated) {
    const std::filesystem::path folder = ScratchFolder();
    for (const int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000}) {
        const std::filesystem::path path = folder / ("pass" + std::to_string(rate) + ".mp3");
        const std::vector<float> samples = Beacon(rate);
        ASSERT_EQ(WriteSound(path, samples, rate, 1, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III),
                  "");
        std::string error;
        // The count must equal the samples written exactly, so the decoder's leading delay and
        // trailing padding are neither kept nor reported as missing.
        EXPECT_EQ(ReadToEnd(path, error), static_cast<std::int64_t>(samples.size())) << rate;
        EXPECT_EQ(error, "") << rate;
    }
    // The second half needs an external encoder, so without it the test is skipped rather than
    // failed.
    if (!HaveProgram("ebook2cw")) {
        GTEST_SKIP() << "ebook2cw is not installed";
    }
    std::ofstream(folder / "text.txt") << "JJ2YPM S1 80 40 64 20";
    for (const int rate : {11025, 22050, 44100}) {
        // The files come from ebook2cw, named e0000.mp3 after the -o prefix; their length is not
        // known here, so only a positive count and no error are checked.
        ASSERT_TRUE(
            RunProgram("ebook2cw", {"-s", std::to_string(rate), "-o", "e", "text.txt"}, folder));
        std::string error;
        EXPECT_GT(ReadToEnd(folder / "e0000.mp3", error), 0) << rate;
        EXPECT_EQ(error, "") << rate;
    }
}

TEST(Recording, SamplesThatAreNoNumbersReadAsSilence) {
    const std::filesystem::path path = ScratchFolder() / "float.wav";
    const float big = std::numeric_limits<float>::max();
    const std::vector<float> samples{0.5f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     big,
                                     -0.25f};
    ASSERT_EQ(WriteSound(path, samples, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT), "");
    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, error);
    ASSERT_TRUE(reader) << error;
    // The buffer holds eight floats but the file has six, so read must return six; NaN and both
    // infinities come back as 0, and the largest float stays finite.
    std::vector<float> read(8);
    ASSERT_EQ(reader->read(read), samples.size());
    EXPECT_EQ(read[0], 0.5f);
    EXPECT_EQ(read[1], 0.0f);
    EXPECT_EQ(read[2], 0.0f);
    EXPECT_EQ(read[3], 0.0f);
    EXPECT_TRUE(std::isfinite(read[4]) && read[4] > 1000) << read[4];
    EXPECT_EQ(read[5], -0.25f);
}

/// A stream of the bytes, handed out in pieces of the sizes given in turn, as a pipe fed by
/// another program gives them, counting what has been taken.
struct Stream {
    // Stream must outlive the lambda from pull, which captures this and advances taken and piece.
    std::string bytes;
    std::size_t taken = 0;
    std::vector<std::size_t> pieces = {1000};
    std::size_t piece = 0;

    PullBytes pull() {
        return [this](std::span<char> buffer) {
            // Piece sizes repeat in turn: with pieces {1, 3, 2}, the sixth call takes at most 2
            // bytes.
            const std::size_t most = pieces[piece++ % pieces.size()];
            // Capped by the buffer, the piece and what is left, so once every byte is taken each
            // call returns 0, which ends the stream.
            const std::size_t count = std::min({buffer.size(), most, bytes.size() - taken});
            std::copy_n(bytes.data() + taken, count, buffer.data());
            taken += count;
            return count;
        };
    }
};

/// A WAV header as a program that writes to a pipe leaves it: it cannot know the sizes.
void ForgetWavSizes(std::string& wav) {
    // In a canonical 44-byte header, bytes 4 to 7 hold the RIFF size and 40 to 43 the data size;
    // all 0xFF there means unknown.
    wav.replace(4, 4, "\xFF\xFF\xFF\xFF");
    wav.replace(40, 4, "\xFF\xFF\xFF\xFF");
}

// A stream read once gives what the same file gives, however its bytes arrive: pieces that split
// a sample or a frame, single bytes. A format read front to back is decoded as it arrives, with
// no wait for the samples a WAV header announces: a line of a WAV or FLAC stream comes out before
// the bytes holding half a second of audio after its last mark are read. (An Ogg stream's audio
// is read a page at a time, and its encoder fills pages by size: a page of silence spans
// seconds.)
TEST(Recording, StreamsDecodeAsTheyArrive) {
    const std::filesystem::path folder = ScratchFolder();
    constexpr int Rate = 16000;
    const std::vector<float> mono = quorvel::test::BeaconWithPause(Rate);
    std::vector<float> stereo;
    for (const float sample : mono) {
        // Both channels carry the same sample, so the stereo file decodes to the same lines as the
        // mono ones.
        stereo.insert(stereo.end(), {sample, sample});
    }
    GeneratorOptions keying;
    keying.sampleRate = Rate;
    // The times in seconds at which each first line's last mark ends, the limit that lineWithin
    // measures against.
    const std::vector<double> lastMarkEnds =
        quorvel::test::LastMarkEnds(quorvel::test::FirstBeaconLines, keying);
    constexpr double LineWithinSeconds = 0.5;
    // sizesUnknown blanks the WAV sizes, asItArrives expects the first line before the last byte
    // is taken, and lineWithin checks each line against its mark end.
    struct Format {
        const char* what;
        const char* name;
        int format;
        int channels;
        bool sizesUnknown;
        bool asItArrives;
        bool lineWithin; ///< each line comes out within LineWithinSeconds of audio
    };
    constexpr int Wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    for (const Format format :
         {Format{"WAV", "pass.wav", Wav16, 1, false, true, true},
          Format{"WAV from a pipe", "pass.wav", Wav16, 1, true, true, true},
          Format{"24-bit stereo WAV", "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, false,
                 true, true},
          Format{"FLAC", "pass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, false, true, true},
          Format{"Vorbis", "pass.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, false, true, false},
          Format{"Opus", "pass.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, false, true, false},
          Format{"MP3", "pass.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, false, false,
                 false}}) {
        SCOPED_TRACE(format.what);
        const std::filesystem::path path = folder / format.name;
        ASSERT_EQ(WriteSound(path, format.channels == 1 ? mono : stereo, Rate, format.channels,
                             format.format),
                  "");
        const RecoveredText fromFile = DecodeRecording(path);
        Stream stream{ReadText(path)};
        if (format.sizesUnknown) {
            ForgetWavSizes(stream.bytes);
        }
        // Pieces of a few bytes: a reader that takes pieces reads no further than it must.
        stream.pieces = {1, 3, 2, 7, 5, 11};
        // The first 64 bytes are handed over as already read, as a caller that looked at them to
        // pick the format would, so pulls start at byte 64.
        const std::string start = stream.bytes.substr(0, 64);
        stream.taken = start.size();
        std::vector<std::size_t> takenAtLines;
        RecordingDecodeOptions options;
        options.onLine = [&](const std::string& line) {
            // Lines starting "# " are left out of the count, so only decoded text lines are timed.
            if (!line.starts_with("# ")) {
                takenAtLines.push_back(stream.taken);
            }
        };
        const RecoveredText fromStream =
            DecodeRecordingStream("standard input", start, stream.pull(), options);
        EXPECT_EQ(fromStream.outcome, fromFile.outcome) << fromStream.message;
        EXPECT_EQ(fromStream.lines, fromFile.lines);
        EXPECT_EQ(fromStream.reason, fromFile.reason);
        ASSERT_EQ(takenAtLines.size(), lastMarkEnds.size() + 1);
        // For MP3 this must be false: its first line comes out only once the whole stream has been
        // taken.
        EXPECT_EQ(takenAtLines.front() < stream.bytes.size(), format.asItArrives);
        for (std::size_t line = 0; format.lineWithin && line < lastMarkEnds.size(); ++line) {
            // The frames readable from the bytes taken so far, in seconds: at 16000 Hz, a mark
            // ending at 2.0 s allows fewer than 40000 frames.
            const auto readable = static_cast<double>(quorvel::test::ReadableFrames(
                std::string_view(stream.bytes).substr(0, takenAtLines[line])));
            EXPECT_LT(readable / Rate, lastMarkEnds[line] + LineWithinSeconds) << "line " << line;
        }
    }
}

// Asked to stop, a stream ends where it is, however little of the recording has come: the lines
// so far are the recovered text, and a recording that says it is longer is not called truncated.
TEST(Recording, StopEndsAStreamWithoutAFailure) {
    constexpr int Rate = 8000;
    const std::filesystem::path path = ScratchFolder() / "pass.wav";
    const std::vector<float> samples = quorvel::test::BeaconWithPause(Rate);
    ASSERT_EQ(WriteSound(path, samples, Rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16), "");
    const std::vector<std::string> firstLines = Lines(quorvel::test::FirstBeaconLines);
    GeneratorOptions keying;
    keying.sampleRate = Rate;
    const double pauseStart =
        quorvel::test::LastMarkEnds(quorvel::test::FirstBeaconLines, keying).back();
    for (const bool beforeAnyLine : {false, true}) {
        SCOPED_TRACE(beforeAnyLine ? "before any line" : "in the pause");
        Stream stream{ReadText(path)};
        // The stream goes quiet (in the pause, 3 s after its last mark): a stop then ends the
        // read waiting for it.
        const std::size_t quietFrom =
            beforeAnyLine ? 1000 : 44 + static_cast<std::size_t>((pauseStart + 3) * Rate) * 2;
        bool stop = false;
        // On reaching quietFrom the pull sets the stop flag and returns 0; min keeps a single pull
        // from ever crossing that byte.
        const PullBytes pull = [&](std::span<char> buffer) {
            if (stream.taken == quietFrom) {
                stop = true;
                return std::size_t{0};
            }
            const std::size_t count = std::min(buffer.size(), quietFrom - stream.taken);
            std::copy_n(stream.bytes.data() + stream.taken, count, buffer.data());
            stream.taken += count;
            return count;
        };
        RecordingDecodeOptions options;
        options.stopRequested = [&stop] { return stop; };
        const std::string start = stream.bytes.substr(0, 64);
        stream.taken = start.size();
        const RecoveredText text = DecodeRecordingStream("standard input", start, pull, options);
        // A stop gives Decoded with the lines so far, never Failed, even though the header
        // announces more audio.
        EXPECT_EQ(text.outcome, RecoveredText::Outcome::Decoded) << text.message;
        EXPECT_EQ(test::BeaconLinesOf(text.lines),
                  beforeAnyLine ? std::vector<std::string>{} : firstLines);
    }
}

} // namespace
} // namespace quorvel::cw
