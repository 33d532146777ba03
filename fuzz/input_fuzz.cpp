// Feeds arbitrary bytes to the command-line decoder as its input, through the real opening
// paths: as a named file and on standard input, so that the content rule, libsndfile's readers
// (by path and through the stream I/O), the end checks and the Morse decoder all see them. The
// first byte picks the way in and what is made of the rest: the bytes as they are (seeded with
// small recordings of every container), or float samples keyed from the bytes with bursts of
// NaN, infinities and the largest floats, written as a float WAV file. Checks that the command
// ends with a status it documents and that a failure always says why.
#include "cli.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr std::array<int, 4> Rates{8000, 11025, 44100, 48000};
constexpr double ToneHz = 700;
/// A key element lasts 2 ms for each step its byte asks for.
constexpr double StepSeconds = 0.002;
/// Bytes made into key elements at the most: up to 16 s of audio, a few seconds' work.
constexpr std::size_t MostElements = 1024;

void PutLittleEndian(std::string& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

/// A mono 32-bit float WAV file of the samples.
std::string FloatWav(const std::vector<float>& samples, int rate) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    std::string wav = "RIFF";
    PutLittleEndian(wav, dataBytes + 36, 4);
    wav += "WAVEfmt ";
    PutLittleEndian(wav, 16, 4);
    PutLittleEndian(wav, 3, 2); // IEEE float
    PutLittleEndian(wav, 1, 2);
    PutLittleEndian(wav, static_cast<std::uint32_t>(rate), 4);
    PutLittleEndian(wav, static_cast<std::uint32_t>(rate) * 4, 4);
    PutLittleEndian(wav, 4, 2);
    PutLittleEndian(wav, 32, 2);
    wav += "data";
    PutLittleEndian(wav, dataBytes, 4);
    wav.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return wav;
}

/// Each byte a key element: its low three bits its length, the next three what it holds, a
/// tone at one of three levels, silence or a burst of values that are no usable samples.
std::string KeyedWithBursts(std::string_view bytes, int rate) {
    constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    constexpr float Largest = std::numeric_limits<float>::max();
    std::vector<float> samples;
    double phase = 0;
    const double step = 2 * std::numbers::pi * ToneHz / rate;
    for (const char byte : bytes.substr(0, MostElements)) {
        const auto bits = static_cast<unsigned char>(byte);
        const auto count = static_cast<std::size_t>((1 + (bits & 7)) * StepSeconds * rate);
        const unsigned kind = bits >> 3 & 7;
        for (std::size_t i = 0; i < count; ++i, phase += step) {
            const float tone = static_cast<float>(std::sin(phase));
            switch (kind) {
            case 0:
                samples.push_back(0);
                break;
            case 1:
            case 2:
            case 3:
                samples.push_back(tone * static_cast<float>(kind) / 3);
                break;
            case 4:
                samples.push_back(Nan);
                break;
            case 5:
                samples.push_back(i % 2 == 0 ? Infinity : -Infinity);
                break;
            case 6:
                samples.push_back(i % 2 == 0 ? Largest : -Largest);
                break;
            default:
                samples.push_back(tone * Largest);
                break;
            }
        }
    }
    return FloatWav(samples, rate);
}

/// A file of this process's own for the named-file way in.
const std::filesystem::path& InputFile() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("quorvel-input-fuzz-" + std::to_string(getpid()) + ".bin");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned way = data[0];
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((way & 2) != 0) {
        bytes = KeyedWithBursts(bytes, Rates[way >> 2 & 3]);
    }
    std::vector<std::string_view> arguments{"--text"};
    std::istringstream input;
    if ((way & 1) != 0) {
        std::ofstream(InputFile(), std::ios::binary | std::ios::trunc) << bytes;
        arguments.emplace_back(InputFile().native());
    } else {
        input.str(bytes);
    }
    std::ostringstream output;
    std::ostringstream error;
    const int status = quorvel::RunDecodeCommand(arguments, input, output, error);
    Require(status == quorvel::ExitSuccess || status == quorvel::ExitUsage);
    Require(status == quorvel::ExitSuccess ||
            error.str().find(quorvel::Program) != std::string::npos);
    return 0;
}
