#include "external_tools.h"

#include "low_pass.h"
#include "morse_code.h"
#include "recording.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace quorvel::cw {

std::optional<std::string> RunProgram(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& where) {
#ifdef _WIN32
    (void)program;
    (void)arguments;
    (void)where;
    return std::nullopt;
#else
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    if (!where.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
    }
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipeEnds[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
#endif
}

bool HaveProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    const std::string_view folders(path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        std::error_code error;
        if (std::filesystem::exists(
                std::filesystem::path(folders.substr(start, end - start)) / program, error)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::optional<std::vector<float>> Ebook2cw(const std::string& text, double wpm, double toneHz,
                                           int sampleRate, const std::filesystem::path& folder) {
    // ebook2cw sends a word only once a space or line end follows it, so the last one needs
    // one too; an empty line, though, it sends as "=".
    const bool ended = !text.empty() && std::isspace(static_cast<unsigned char>(text.back()));
    std::ofstream(folder / "text.txt", std::ios::binary) << text << (ended ? "" : "\n");
    // ebook2cw numbers its output files, <stem>0000.ogg for the first chapter, and cuts long
    // paths short: it runs in the folder with short names.
    const std::filesystem::path output = folder / "audio0000.ogg";
    std::filesystem::remove(output);
    const auto ran = RunProgram(
        "ebook2cw",
        {"-w", std::to_string(std::lround(wpm)), "-f", std::to_string(std::lround(toneHz)), "-s",
         std::to_string(sampleRate), "-T", "0", "-O", "-o", "audio", "text.txt"},
        folder);
    if (!ran) {
        return std::nullopt;
    }
    std::string error;
    const std::unique_ptr<RecordingReader> reader = RecordingReader::Open(output, error);
    if (!reader) {
        return std::nullopt;
    }
    std::vector<float> samples;
    std::vector<float> block(1 << 14);
    while (const std::size_t got = reader->read(block)) {
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<long>(got));
    }
    return samples;
}

namespace {

/// The edges of the receiver's filter for multimon-ng, and its level (RMS, full scale 1).
constexpr double PassTransitionHz = 100;
constexpr double ReceiverRms = 0.1;

/// The samples through a linear-phase band-pass filter (the difference of two Kaiser low-pass
/// filters, each -6 dB at its edge, so the noise bandwidth is the band's width), scaled to
/// ReceiverRms.
std::vector<float> ReceiverAudio(std::span<const float> samples, double rate, Passband band) {
    const unsigned length = detail::LowPassLength(PassTransitionHz / rate);
    const std::vector<double> high = detail::UnitGainLowPass(length, band.highHz / rate);
    const std::vector<double> low = detail::UnitGainLowPass(length, band.lowHz / rate);
    std::vector<float> taps(length);
    for (unsigned i = 0; i < length; ++i) {
        taps[i] = static_cast<float>(high[i] - low[i]);
    }
    firfilt_rrrf filter = firfilt_rrrf_create(taps.data(), length);
    std::vector<float> input(samples.begin(), samples.end());
    input.resize(input.size() + length / 2, 0.0f); // flush the filter's delay
    std::vector<float> output(input.size());
    firfilt_rrrf_execute_block(filter, input.data(), static_cast<unsigned>(input.size()),
                               output.data());
    firfilt_rrrf_destroy(filter);
    output.erase(output.begin(), output.begin() + length / 2);
    double power = 0;
    for (const float x : output) {
        power += static_cast<double>(x) * x;
    }
    const double rms =
        std::sqrt(power / static_cast<double>(std::max<std::size_t>(1, output.size())));
    const auto gain = static_cast<float>(rms > 0 ? ReceiverRms / rms : 1);
    for (float& x : output) {
        x *= gain;
    }
    return output;
}

/// multimon-ng's text with each pattern it printed in angle brackets, and each character
/// beyond ASCII (its table has some, in UTF-8), made one '?'.
std::string MultimonText(const std::string& output) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        if (output[i] == '<') {
            const std::size_t close = output.find('>', i);
            if (close != std::string::npos) {
                text += '?';
                i = close;
                continue;
            }
        }
        if (byte >= 0x80) {
            if (byte >= 0xc0) {
                text += '?'; // the first byte of a character; the others are left out
            }
            continue;
        }
        text += output[i];
    }
    return text;
}

} // namespace

std::optional<std::string> Multimon(std::span<const float> samples, double wpm,
                                    const std::filesystem::path& folder, Passband filter) {
    const std::filesystem::path raw = folder / "multimon-input.raw";
    {
        std::ofstream file(raw, std::ios::binary);
        for (const float x : ReceiverAudio(samples, MultimonRate, filter)) {
            const auto value =
                static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767));
            file.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
    // -d and -g: the dot and the gap between elements in milliseconds; -y: keep them.
    const std::string dotMs = std::to_string(std::lround(1000 * DotSeconds(wpm)));
    const std::optional<std::string> output =
        RunProgram("multimon-ng", {"-q", "-y", "-d", dotMs, "-g", dotMs, "-t", "raw", "-a",
                                   "MORSE_CW", raw.string()});
    if (!output) {
        return std::nullopt;
    }
    return MultimonText(*output);
}

} // namespace quorvel::cw
