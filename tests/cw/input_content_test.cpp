/*
 * Tests how recordings are told apart by their first bytes, and how a cut-short container is
 * caught. ContainerOf sorts a start into Ogg, Mpeg, Other or None. A table of real starts and near
 * misses checks it, and so does every format that libsndfile writes. ContainerEndCheck takes bytes
 * over several pushes, and finish() gives a message for an Ogg or MPEG stream that ends early or
 * nullopt otherwise. Its tests vary block sizes and cut points, and wrap MPEG in tags and junk.
 * Encoded makes the recordings: it writes a short beacon through WriteSound and reads the file
 * back.
 */
#include "container_end.h"
#include "cw_test_support.h"
#include "file_bytes.h"
#include "hostile_inputs.h"
#include "input_content.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvel::cw {
namespace {

using quorvel::test::BeaconWithPause;
using quorvel::test::WriteSound;
using test::ScratchFolder;

/// A short recording in `format` as bytes.
std::string Encoded(int format, int rate = 8000) {
    // Every call writes to the same name in the scratch folder, so the bytes are read back before
    // a later call overwrites the file.
    const std::filesystem::path path = ScratchFolder() / "encoded";
    std::vector<float> samples = BeaconWithPause(rate);
    // Only a quarter of the beacon is kept, so the files stay small for the many cut points and
    // one-byte pushes below.
    samples.resize(samples.size() / 4);
    // WriteSound gives an empty string on success, and its message is shown otherwise.
    EXPECT_EQ(WriteSound(path, samples, rate, 1, format), "");
    return quorvel::test::FileBytes(path);
}

// One table case. The bytes are counted strings because many starts hold NUL bytes, which a plain
// C string would end at.
struct Start {
    const char* name;
    std::string bytes;
    Container container;
};

// gtest finds this printer by argument-dependent lookup and names each case by its name instead of
// dumping raw bytes.
void PrintTo(const Start& start, std::ostream* out) {
    *out << start.name;
}

// clang-format off
const Start Starts[] = {
    {"WAV", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), Container::Other},
    {"big-endian WAV", std::string("RIFX\x00\x00\x00\x24WAVEfmt ", 16), Container::Other},
    {"RF64", std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), Container::Other},
    {"AIFF", std::string("FORM\x00\x00\x10\x00" "AIFFCOMM", 16), Container::Other},
    {"AIFF-C", std::string("FORM\x00\x00\x10\x00" "AIFCFVER", 16), Container::Other},
    {"FLAC", std::string("fLaC\x00\x00\x00\x22", 8), Container::Other},
    {"Ogg", std::string("OggS\x00\x02", 6), Container::Ogg},
    {"MP3 with an ID3v2 tag", std::string("ID3\x03\x00\x00\x00\x00\x01\x00", 10), Container::Mpeg},
    {"MP3 frame, MPEG-2 layer III", std::string("\xFF\xF3\x20\xC4", 4), Container::Mpeg},
    {"MP3 frame, MPEG-1 layer III", std::string("\xFF\xFB\x90\x64", 4), Container::Mpeg},
    {"Sun .au", std::string(".snd\x00\x00\x00\x18", 8), Container::Other},
    {"CAF", std::string("caff\x00\x01\x00\x00" "desc", 12), Container::Other},
    {"beacon log", "JJ2YPM\nS1 80 40 64 20\n", Container::None},
    {"empty", "", Container::None},
    {"RIFF that is no WAVE", std::string("RIFF\x24\x00\x00\x00" "AVI LIST", 16), Container::None},
    {"a note beginning ID3", "ID3 tag seen on the label\n", Container::None},
    {"Latin-1 text", "\xFF\xE9t\xE9 S1 80 40\n", Container::None},
    {"MPEG sync with a reserved layer", std::string("\xFF\xF1\x50\x80", 4), Container::None},
    {"MPEG sync with a bad bit rate", std::string("\xFF\xFB\xF0\x64", 4), Container::None},
    {"raw 16-bit samples", std::string("\x00\x00\x12\x01\xF0\xFE", 6), Container::None},
};
// clang-format on

class ContentTest : public testing::TestWithParam<Start> {};

// Each row of Starts runs as its own case. Real starts must map to their container, and near
// misses must give None: a RIFF that is no WAVE, text beginning "ID3", and MPEG sync words with
// bad fields.
TEST_P(ContentTest, ContainerOfItsFirstBytes) {
    EXPECT_EQ(ContainerOf(GetParam().bytes), GetParam().container);
}

INSTANTIATE_TEST_SUITE_P(Starts, ContentTest, testing::ValuesIn(Starts));

TEST(ContentTest, WhatLibsndfileWritesIsARecording) {
    for (const int format :
         {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
          SF_FORMAT_AU | SF_FORMAT_PCM_16, SF_FORMAT_CAF | SF_FORMAT_PCM_16,
          SF_FORMAT_W64 | SF_FORMAT_PCM_16, SF_FORMAT_RF64 | SF_FORMAT_PCM_16,
          SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
          SF_FORMAT_OGG | SF_FORMAT_OPUS, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
          SF_FORMAT_NIST | SF_FORMAT_PCM_16, SF_FORMAT_VOC | SF_FORMAT_PCM_16}) {
        // Formats are printed in hex because each is a major format ORed with a subtype.
        EXPECT_NE(ContainerOf(Encoded(format)), Container::None) << std::hex << format;
    }
}

/// What the end check says of these bytes, pushed in blocks of `block` bytes.
std::optional<std::string> EndOf(Container container, std::string_view bytes, std::size_t block) {
    ContainerEndCheck check(container);
    // substr clamps the last slice, so 10 bytes in blocks of 4 go as 4, 4 and 2; an empty input
    // pushes nothing before finish().
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        check.push(bytes.substr(at, block));
    }
    return check.finish();
}

// A cut anywhere is found, however the bytes arrive; the whole file passes.
TEST(ContainerEndTest, OggCutAnywhere) {
    for (const int codec : {SF_FORMAT_VORBIS, SF_FORMAT_OPUS}) {
        const std::string whole = Encoded(SF_FORMAT_OGG | codec);
        // Block sizes of 1, 7 and the whole file must give the same verdict, so the check cannot
        // depend on where one push ends.
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, whole.size()}) {
            EXPECT_EQ(EndOf(Container::Ogg, whole, block), std::nullopt) << block;
        }
        // Stepping by a 37th of the size tries about 37 cuts, from the first byte to near the end,
        // and each must give the exact Ogg message.
        for (std::size_t cut = 1; cut < whole.size(); cut += whole.size() / 37) {
            EXPECT_EQ(EndOf(Container::Ogg, std::string_view(whole).substr(0, cut), 4096),
                      "truncated recording: the Ogg stream ends without its last page")
                << cut << " of " << whole.size();
        }
    }
}

TEST(ContainerEndTest, MpegCutShortOfItsXingCount) {
    // Several sample rates, so frames with different header fields and lengths are walked.
    for (const int rate : {8000, 11025, 22050, 44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::string whole = Encoded(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate);
        for (const std::size_t block : {std::size_t{1}, std::size_t{333}, whole.size()}) {
            EXPECT_EQ(EndOf(Container::Mpeg, whole, block), std::nullopt) << block;
        }
        const std::optional<std::string> cut =
            EndOf(Container::Mpeg, std::string_view(whole).substr(0, whole.size() / 2), 4096);
        ASSERT_TRUE(cut);
        // Only the start and end of the message are fixed; the part between depends on the frames
        // counted.
        EXPECT_TRUE(cut->starts_with("truncated recording: ")) << *cut;
        EXPECT_TRUE(cut->ends_with(" MPEG frames")) << *cut;
    }
}

TEST(ContainerEndTest, MpegTagsAndJunkAreNoCut) {
    const std::string whole = Encoded(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050);
    // An ID3v2 tag in front (its size in 7-bit bytes: 300 = 2 * 128 + 44), an ID3v1 tag behind.
    const std::string id3v2 =
        std::string("ID3\x03\x00\x00\x00\x00\x02\x2C", 10) + std::string(300, '\0');
    // An ID3v1 tag is 128 bytes: "TAG" and 125 more.
    const std::string id3v1 = "TAG" + std::string(125, ' ');
    // Tags on either side of the frames must not be read as frames that are missing.
    EXPECT_EQ(EndOf(Container::Mpeg, id3v2 + whole + id3v1, 4096), std::nullopt);
    // Bytes that are no frame between two frames: the check finds the next frame.
    std::size_t boundary = 0;
    // Summing the lengths of the first three frames, read from their headers, gives the offset
    // where the fourth frame starts.
    for (int frame = 0; frame < 3; ++frame) {
        const std::optional<MpegFrame> header = ReadMpegFrameHeader(whole.substr(boundary, 4));
        ASSERT_TRUE(header);
        boundary += static_cast<std::size_t>(header->bytes);
    }
    // Four bytes that are no frame header are put at that boundary, and the check must resync to
    // the next frame.
    const std::string junk = whole.substr(0, boundary) + "junk" + whole.substr(boundary);
    EXPECT_EQ(EndOf(Container::Mpeg, junk, 4096), std::nullopt);
}

TEST(ContainerEndTest, MpegWithoutACountIsNeverJudged) {
    // Without its first frame, the one holding the Xing header, a stream promises nothing.
    const std::string whole = Encoded(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050);
    const std::optional<MpegFrame> first = ReadMpegFrameHeader(whole);
    ASSERT_TRUE(first);
    // Dropping the first frame's bytes leaves a stream with no Xing count to hold the frames
    // against.
    const std::string headless = whole.substr(static_cast<std::size_t>(first->bytes));
    // Half of that stream is cut, yet nothing is reported, because there is no promised count to
    // fall short of.
    EXPECT_EQ(EndOf(Container::Mpeg, headless.substr(0, headless.size() / 2), 4096), std::nullopt);
}

TEST(ContainerEndTest, OtherContainersAreNotLookedAt) {
    const std::string wav = Encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A WAV cut to 100 bytes, pushed in tens, still passes: bytes of an Other container are not
    // examined.
    EXPECT_EQ(EndOf(Container::Other, std::string_view(wav).substr(0, 100), 10), std::nullopt);
}

} // namespace
} // namespace quorvel::cw
