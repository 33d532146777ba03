/*
 * Builds the hostile-input table by writing the beacon of BeaconWithPause to files with WriteSound
 * and then damaging them: cut in the pause, cut inside the header, given a rewritten WAV header,
 * or replaced by raw samples or a text log with a NUL. ReadableFrames reads bytes held in memory
 * through libsndfile's virtual I/O. BytesHolding bisects over it, and CutInPause uses that to find
 * where to cut. Each maker writes its file and returns the path, so MakeHostileInputs can nest the
 * makers directly inside the rows it returns.
 */
#include "hostile_inputs.h"

#include "file_bytes.h"
#include "input_content.h"
#include "morse_generator.h"
#include "sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace quorvel::test {
namespace {

// The sample rate of most recordings, and the one the hand-built WAV headers declare.
constexpr int Rate = 8000;
/// The pause between the first lines and the last, long enough for a cut to fall in.
constexpr double PauseSeconds = 8;

// Taken from cw::NotTextReason, so the expected reason follows whatever the front ends report for
// input that is neither audio nor text.
std::string NotText() {
    return std::string(cw::NotTextReason);
}

std::filesystem::path Written(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are flushed before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

/// The beacon written in `format`, at `rate`.
std::filesystem::path Recording(const std::filesystem::path& path, int format, int rate = Rate) {
    // The rate defaults to Rate, and only the MP3 rows pass another. Throwing stops the whole
    // table build instead of leaving a row without its file.
    const std::vector<float> samples = BeaconWithPause(rate);
    if (const std::string failure = WriteSound(path, samples, rate, 1, format); !failure.empty()) {
        throw std::runtime_error(path.string() + ": " + failure);
    }
    return path;
}

/// Bytes in memory as a file for libsndfile.
struct MemoryFile {
    // Not owned: the viewed bytes must outlive the SNDFILE opened on them.
    std::string_view bytes;
    // The read position, kept within 0 to bytes.size() by seek and read.
    sf_count_t at = 0;
};

} // namespace

// Returns 0 when libsndfile cannot open the bytes at all. Otherwise it counts frames until a read
// returns none, so a truncated stream gives the frames decoded before the break.
std::int64_t ReadableFrames(std::string_view bytes) {
    MemoryFile memory{bytes};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) {
        return static_cast<sf_count_t>(static_cast<MemoryFile*>(data)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* data) {
        auto* file = static_cast<MemoryFile*>(data);
        const auto size = static_cast<sf_count_t>(file->bytes.size());
        // Any whence other than SEEK_CUR or SEEK_END counts from 0. Clamping makes a seek past
        // either end land on it instead of failing.
        const sf_count_t from = whence == SEEK_CUR ? file->at : whence == SEEK_END ? size : 0;
        file->at = std::clamp<sf_count_t>(from + offset, 0, size);
        return file->at;
    };
    io.read = [](void* buffer, sf_count_t count, void* data) {
        auto* file = static_cast<MemoryFile*>(data);
        // Copies at most what remains, so a read at the end returns 0 and ends the loop below.
        const sf_count_t got =
            std::min(count, static_cast<sf_count_t>(file->bytes.size()) - file->at);
        std::copy_n(file->bytes.data() + file->at, got, static_cast<char*>(buffer));
        file->at += got;
        return got;
    };
    // Opened for reading only, so writes are refused by reporting nothing written.
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* data) { return static_cast<MemoryFile*>(data)->at; };
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file == nullptr) {
        return 0;
    }
    // Holds 4096 frames of interleaved samples for whatever channel count the header declares.
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t frames = 0;
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) {
        frames += got;
    }
    sf_close(file);
    return frames;
}

namespace {

/// The shortest start of a recording's bytes from which libsndfile reads `frames` frames: what
/// must have arrived for the audio up to there to be read, since compressed formats spend their
/// bytes unevenly.
std::size_t BytesHolding(std::string_view bytes, std::int64_t frames) {
    // The whole file is taken to hold `frames`, and the empty start to hold fewer. The loop keeps
    // that split, so it ends with high one byte past the longest start that reads too few. This
    // assumes more bytes never read fewer frames. For 1000 bytes it takes about 10 opens.
    std::size_t low = 0;
    std::size_t high = bytes.size();
    while (low + 1 < high) {
        const std::size_t middle = low + (high - low) / 2;
        (ReadableFrames(bytes.substr(0, middle)) >= frames ? high : low) = middle;
    }
    return high;
}

/// The file cut in the middle of the pause: the lines before it whole, the one after it gone.
/// Where that is in the bytes is found by what libsndfile reads of a shortened file, since
/// compressed formats spend their bytes unevenly.
std::filesystem::path CutInPause(const std::filesystem::path& path) {
    const double first =
        static_cast<double>(cw::GenerateMorse(FirstBeaconLines, cw::GeneratorOptions{}).size());
    const double total = static_cast<double>(BeaconWithPause(Rate).size());
    const std::string bytes = FileBytes(path);
    // The share is scaled by the frames the file actually reads, which differ from the sample
    // count for the MP3 rows, whose rate is not Rate.
    const auto wanted = static_cast<sf_count_t>(static_cast<double>(ReadableFrames(bytes)) *
                                                (first + PauseSeconds / 2 * Rate) / total);
    // Overwrites the recording with the shortest start that still holds every frame up to the cut.
    Written(path, std::string_view(bytes).substr(0, BytesHolding(bytes, wanted)));
    return path;
}

// Used with 30, 60 and 100 bytes, which cut into the FLAC, Opus and Vorbis headers.
std::filesystem::path FirstBytes(const std::filesystem::path& path, std::size_t count) {
    return Written(path, FileBytes(path).substr(0, count));
}

// Least significant byte first: 0x0102 with width 2 gives the bytes 02 01.
void PutLittleEndian(std::string& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

/// A 16-bit WAV file's header declaring `channels`, and `dataBytes` of samples after it.
std::string WavHeader(int channels, std::uint32_t dataBytes, std::uint32_t riffBytes) {
    // 44 bytes: the RIFF chunk, a 16-byte fmt chunk and the data chunk's header. riffBytes is
    // taken apart from dataBytes so callers can declare sizes that no writer would.
    std::string header = "RIFF";
    PutLittleEndian(header, riffBytes, 4);
    header += "WAVEfmt ";
    PutLittleEndian(header, 16, 4);
    PutLittleEndian(header, 1, 2); // PCM
    PutLittleEndian(header, static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(header, Rate, 4);
    // Byte rate and block align follow from 16-bit samples. With 2000 channels the rate is
    // 32,000,000, which still fits in 32 bits.
    PutLittleEndian(header, static_cast<std::uint32_t>(Rate * 2 * channels), 4);
    PutLittleEndian(header, static_cast<std::uint32_t>(2 * channels), 2);
    PutLittleEndian(header, 16, 2);
    header += "data";
    PutLittleEndian(header, dataBytes, 4);
    return header;
}

std::filesystem::path ChannelsWav(const std::filesystem::path& path, int channels) {
    constexpr std::uint32_t DataBytes = 2048;
    // The RIFF size counts what follows its 8-byte chunk header: 36 header bytes plus the data.
    // With 1024 channels the 2048 bytes are exactly one frame, 2048 / (2 * 1024).
    return Written(path,
                   WavHeader(channels, DataBytes, DataBytes + 36) + std::string(DataBytes, '\x01'));
}

/// The beacon as a WAV file from a program that could not seek back to write the sizes.
std::filesystem::path UnknownLengthWav(const std::filesystem::path& path) {
    std::string bytes = FileBytes(Recording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string header = WavHeader(1, 0xFFFFFFFF, 0xFFFFFFFF);
    // Only the first header.size() bytes are overwritten, so the file keeps its length while both
    // sizes read as all ones.
    bytes.replace(0, header.size(), header);
    return Written(path, bytes);
}

/// The beacon as raw 16-bit little-endian samples, as a receiver program pipes them.
std::filesystem::path RawPcm(const std::filesystem::path& path) {
    std::string bytes;
    for (const float sample : BeaconWithPause(Rate)) {
        PutLittleEndian(bytes,
                        static_cast<std::uint32_t>(static_cast<std::int16_t>(sample * 32767)), 2);
    }
    return Written(path, bytes);
}

/// Twelve telemetry lines with a NUL byte among them.
std::filesystem::path LogWithNul(const std::filesystem::path& path) {
    std::string log = "JJ2YPM\n";
    // One callsign line, then six pairs, which makes twelve telemetry lines. The NUL goes after
    // the fourth pair.
    for (int i = 0; i < 6; ++i) {
        log += "S1 80 40 64 20\nS2 BC 1E 85 AA\n";
        if (i == 3) {
            log += '\0';
        }
    }
    return Written(path, log);
}

/// The beacon as float samples, with bursts of NaN and of both infinities in its pauses.
std::filesystem::path NotANumberBursts(const std::filesystem::path& path) {
    std::vector<float> samples = BeaconWithPause(Rate);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    // The sample count of the first lines: the index where the pause starts.
    const std::size_t pause = cw::GenerateMorse(FirstBeaconLines, cw::GeneratorOptions{}).size();
    for (std::size_t burst = 0; burst < 3; ++burst) {
        // Bursts start 2, 4 and 6 seconds into the 8-second pause and last 0.1 s each, so the last
        // one ends at 6.1 s, still inside the pause.
        const std::size_t start = pause + (burst + 1) * 2 * Rate;
        for (std::size_t i = start; i < start + Rate / 10; ++i) {
            samples[i] = values[burst];
        }
    }
    // A float format, since integer PCM cannot carry NaN or infinity.
    if (const std::string failure =
            WriteSound(path, samples, Rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        !failure.empty()) {
        throw std::runtime_error(failure);
    }
    return path;
}

} // namespace

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops each '\n', and a final line break adds no empty line, so FirstBeaconLines
    // gives two lines.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<float> BeaconWithPause(int sampleRate) {
    cw::GeneratorOptions options;
    options.sampleRate = sampleRate;
    std::vector<float> samples = cw::GenerateMorse(FirstBeaconLines, options);
    // Exact silence: PauseSeconds times the rate, 64000 samples at 8000 Hz.
    samples.resize(samples.size() + static_cast<std::size_t>(PauseSeconds * sampleRate), 0.0f);
    const std::vector<float> last = cw::GenerateMorse(LastBeaconLine, options);
    samples.insert(samples.end(), last.begin(), last.end());
    return samples;
}

std::string WriteSound(const std::filesystem::path& path, std::span<const float> samples,
                       int sampleRate, int channels, int format) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = cw::detail::OpenSoundFile(path, SFM_WRITE, info);
    if (file == nullptr) {
        // With no file open, this reports libsndfile's last error from the failed open.
        return sf_strerror(nullptr);
    }
    // The best the encoder can do: the tests are about files, not about what lossy coding
    // leaves of a tone.
    double level = 0;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    // Integer division drops any partial frame at the end of samples.
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    // The empty string means success, as the header promises.
    return written == frames ? "" : "short write";
}

// Cut rows expect the first lines and must lose LastBeaconLine. Refused rows expect only a reason,
// and whole rows all lines and no reason. Every file is made while the list is built, in row
// order.
std::vector<HostileInput> MakeHostileInputs(const std::filesystem::path& folder) {
    const std::vector<std::string> first = TextLines(FirstBeaconLines);
    std::vector<std::string> all = first;
    all.emplace_back(LastBeaconLine);
    const auto cut = [&](std::string name, const std::filesystem::path& path, std::string reason) {
        return HostileInput{std::move(name), CutInPause(path), std::move(reason), first, true,
                            LastBeaconLine};
    };
    const auto refused = [](std::string name, const std::filesystem::path& path,
                            std::string reason) {
        return HostileInput{std::move(name), path, std::move(reason)};
    };
    const auto whole = [&all](std::string name, const std::filesystem::path& path) {
        return HostileInput{std::move(name), path, "", all};
    };
    // The reasons are prefixes, matched against the start of what a front end prints, so the rest
    // of the message is left free.
    const std::string damaged = "unsupported or damaged recording (";
    const std::string oggCut = "truncated recording: the Ogg stream ends without its last page";
    return {
        cut("Ogg Vorbis cut short", Recording(folder / "cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS),
            oggCut),
        cut("Opus cut short", Recording(folder / "cut.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS),
            oggCut),
        cut("MP3 cut short",
            Recording(folder / "cut.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050),
            "truncated recording: "),
        cut("WAV cut short", Recording(folder / "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16),
            "truncated recording: "),
        cut("FLAC cut short", Recording(folder / "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16),
            "truncated recording: "),
        refused("FLAC cut inside its header",
                FirstBytes(Recording(folder / "head.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16), 30),
                damaged),
        refused("Ogg Vorbis cut inside its header",
                FirstBytes(Recording(folder / "head.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS), 100),
                damaged),
        refused("Opus cut inside its header",
                FirstBytes(Recording(folder / "head.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS), 60),
                damaged),
        refused("WAV without channels", ChannelsWav(folder / "none.wav", 0), damaged),
        refused("WAV with 2000 channels", ChannelsWav(folder / "2000.wav", 2000), damaged),
        refused("2 KB WAV declaring 1024 channels", ChannelsWav(folder / "1024.wav", 1024),
                "no Morse signal found"),
        refused("raw 16-bit samples", RawPcm(folder / "raw.pcm"), NotText()),
        refused("text log with a NUL byte", LogWithNul(folder / "nul.txt"), NotText()),
        whole("float WAV with NaN and infinite bursts", NotANumberBursts(folder / "nan.wav")),
        whole("complete MP3",
              Recording(folder / "whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100)),
        whole("WAV whose writer could not seek back", UnknownLengthWav(folder / "stream.wav")),
    };
}

} // namespace quorvel::test
