// quorvel-decode as a headless station runs it: raw audio fed through a pipe at real speed, as
// a receiver sends it, and each beacon line timed from the end of its last mark in the audio to
// its arrival on the decoder's standard output.
#include "keyed_times.h"
#include "morse_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

/// What a receiver hands on at a time: 20 ms of audio, as sound servers do.
constexpr double PieceSeconds = 0.02;

/// A beacon pass as raw 16-bit little-endian PCM, and when each line's last mark ends.
struct RawPass {
    std::string bytes;
    std::vector<double> lastMarkEnds;
    double rate = 0;
};

RawPass MakePass(double rate) {
    quorvel::cw::GeneratorOptions options;
    options.sampleRate = rate;
    options.wpm = 22;
    options.toneHz = 780;
    options.noise = true;
    options.snrDb = 6;
    options.seed = 5;
    const std::string text = "JJ2YPM\nS1 80 40 64 20\nS2 BC 1E 85 AA\nS1 85 41 63 22\n";
    RawPass pass{{}, quorvel::test::LastMarkEnds(text, options), rate};
    for (const float sample : quorvel::cw::GenerateMorse(text, options)) {
        const auto value = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        pass.bytes.push_back(static_cast<char>(value & 0xFF));
        pass.bytes.push_back(static_cast<char>(value >> 8));
    }
    return pass;
}

/// The decoder as a child whose standard input and output are pipes.
struct Decoder {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

Decoder StartDecoder(double rate) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (const int end : {in[0], in[1], out[0], out[1]}) {
        posix_spawn_file_actions_addclose(&actions, end);
    }
    const std::string rateText = std::to_string(static_cast<int>(rate));
    std::vector<char*> argv{const_cast<char*>(QUORVEL_DECODE_PROGRAM), const_cast<char*>("--raw"),
                            const_cast<char*>(rateText.c_str()), const_cast<char*>("--text"),
                            nullptr};
    Decoder decoder;
    const int failed = posix_spawn(&decoder.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        return {};
    }
    decoder.input = in[1];
    decoder.output = out[0];
    return decoder;
}

/// The arrival time of each line the decoder writes that is not a time line.
std::vector<Clock::time_point> ReadBeaconLines(int output) {
    std::vector<Clock::time_point> arrivals;
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0) {
            return arrivals;
        }
        const Clock::time_point now = Clock::now();
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            if (!line.starts_with("# ")) {
                arrivals.push_back(now);
            }
            line.clear();
        }
    }
}

// Feeds the pass at real speed, 20 ms at a time on a fixed schedule, and times every line from
// the moment its last mark was in the pipe to its arrival: the decoder's own wait (a character
// is complete a little over two dots after its last mark), reading and flushing.
void BM_RawStreamLineLatency(benchmark::State& state) {
    const RawPass pass = MakePass(static_cast<double>(state.range(0)));
    std::vector<double> latencies;
    for (auto _ : state) {
        const Decoder decoder = StartDecoder(pass.rate);
        if (decoder.pid < 0) {
            state.SkipWithError("quorvel-decode could not be started");
            return;
        }
        std::vector<Clock::time_point> arrivals;
        std::thread reader([&] { arrivals = ReadBeaconLines(decoder.output); });
        const auto piece = static_cast<std::size_t>(PieceSeconds * pass.rate) * 2;
        const Clock::time_point start = Clock::now();
        for (std::size_t at = 0; at < pass.bytes.size(); at += piece) {
            // The piece ends this long into the audio; it is sent once that moment has come.
            const double end =
                static_cast<double>(std::min(at + piece, pass.bytes.size())) / 2 / pass.rate;
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(end)));
            const std::size_t size = std::min(piece, pass.bytes.size() - at);
            if (write(decoder.input, pass.bytes.data() + at, size) != static_cast<ssize_t>(size)) {
                break;
            }
        }
        close(decoder.input);
        reader.join();
        close(decoder.output);
        int status = 0;
        waitpid(decoder.pid, &status, 0);
        if (arrivals.size() != pass.lastMarkEnds.size()) {
            state.SkipWithError("the decoder gave a different number of lines");
            return;
        }
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const Clock::time_point lastMark =
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(pass.lastMarkEnds[i]));
            latencies.push_back(std::chrono::duration<double>(arrivals[i] - lastMark).count());
        }
    }
    state.counters["lines"] = static_cast<double>(latencies.size());
    state.counters["mean_s"] = std::accumulate(latencies.begin(), latencies.end(), 0.0) /
                               static_cast<double>(latencies.size());
    state.counters["max_s"] = *std::max_element(latencies.begin(), latencies.end());
}

BENCHMARK(BM_RawStreamLineLatency)
    ->Arg(8000)
    ->Arg(48000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
