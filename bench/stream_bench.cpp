// quorvel-decode as a headless station runs it: raw audio or a recording fed through a pipe at
// real speed, as a receiver or its program sends it, and each beacon line timed from the end of
// its last mark in the audio to its arrival on the decoder's standard output.
#include "keyed_times.h"
#include "morse_generator.h"

#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <algorithm>
#include <array>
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

/// A beacon pass, and when each line's last mark ends.
struct Pass {
    std::vector<float> samples;
    std::vector<double> lastMarkEnds;
    double rate = 0;
};

Pass MakePass(double rate) {
    quorvel::cw::GeneratorOptions options;
    options.sampleRate = rate;
    options.wpm = 22;
    options.toneHz = 780;
    options.noise = true;
    options.snrDb = 6;
    options.seed = 5;
    const std::string text = "JJ2YPM\nS1 80 40 64 20\nS2 BC 1E 85 AA\nS1 85 41 63 22\n";
    return {quorvel::cw::GenerateMorse(text, options), quorvel::test::LastMarkEnds(text, options),
            rate};
}

/// The pass as its sender writes it to the pipe: the bytes, and how many of them are written
/// once each piece of audio has come (the first piece's end at PieceSeconds, and so on).
struct Feed {
    std::string bytes;
    std::vector<std::size_t> writtenBy;
};

std::size_t PieceFrames(const Pass& pass) {
    return static_cast<std::size_t>(PieceSeconds * pass.rate);
}

/// Raw 16-bit little-endian PCM, each piece written as it comes.
Feed RawFeed(const Pass& pass) {
    Feed feed;
    for (const float sample : pass.samples) {
        const auto value = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        feed.bytes.push_back(static_cast<char>(value & 0xFF));
        feed.bytes.push_back(static_cast<char>(value >> 8));
    }
    for (std::size_t end = PieceFrames(pass); end < pass.samples.size() + PieceFrames(pass);
         end += PieceFrames(pass)) {
        feed.writtenBy.push_back(std::min(end, pass.samples.size()) * 2);
    }
    return feed;
}

/// The bytes an encoder writes through libsndfile's virtual I/O, kept in memory.
struct Written {
    std::string bytes;
    std::size_t at = 0;
};

/// The pass encoded in `format` a piece at a time, as a receiver's program writes it: each
/// piece's bytes are what the encoder has written once it has the piece (a FLAC frame or an Ogg
/// page goes out once it is full). The header it rewrites when it closes is the file's, as when
/// a recording is piped in at the speed it was made.
Feed EncodedFeed(const Pass& pass, int format) {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) {
        return static_cast<sf_count_t>(static_cast<Written*>(data)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* data) {
        auto& file = *static_cast<Written*>(data);
        const auto from = whence == SEEK_CUR   ? static_cast<sf_count_t>(file.at)
                          : whence == SEEK_END ? static_cast<sf_count_t>(file.bytes.size())
                                               : 0;
        file.at = static_cast<std::size_t>(std::max<sf_count_t>(from + offset, 0));
        return static_cast<sf_count_t>(file.at);
    };
    io.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.write = [](const void* bytes, sf_count_t count, void* data) {
        auto& file = *static_cast<Written*>(data);
        const auto size = static_cast<std::size_t>(count);
        if (file.bytes.size() < file.at + size) {
            file.bytes.resize(file.at + size);
        }
        std::copy_n(static_cast<const char*>(bytes), size, file.bytes.data() + file.at);
        file.at += size;
        return count;
    };
    io.tell = [](void* data) { return static_cast<sf_count_t>(static_cast<Written*>(data)->at); };
    Written written;
    SF_INFO info{};
    info.samplerate = static_cast<int>(pass.rate);
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &written);
    if (file == nullptr) {
        return {};
    }
    Feed feed;
    for (std::size_t at = 0; at < pass.samples.size(); at += PieceFrames(pass)) {
        const std::size_t frames = std::min(PieceFrames(pass), pass.samples.size() - at);
        sf_writef_float(file, pass.samples.data() + at, static_cast<sf_count_t>(frames));
        feed.writtenBy.push_back(written.bytes.size());
    }
    sf_close(file);
    feed.writtenBy.back() = written.bytes.size();
    feed.bytes = std::move(written.bytes);
    return feed;
}

/// The decoder as a child whose standard input and output are pipes.
struct Decoder {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

/// `options` say what the input is; --text is added.
Decoder StartDecoder(const std::vector<std::string>& options) {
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
    std::vector<std::string> arguments{QUORVEL_DECODE_PROGRAM};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.emplace_back("--text");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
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

/// Feeds the pass at real speed, a piece at a time on a fixed schedule, and times every line from
/// the moment its last mark was in the pipe to its arrival: the decoder's own wait (a character
/// is complete a little over two dots after its last mark), what the format holds back (a FLAC
/// frame, an Ogg page is written once full), reading and flushing.
void MeasureLineLatency(benchmark::State& state, const Pass& pass, const Feed& feed,
                        const std::vector<std::string>& options) {
    if (feed.bytes.empty()) {
        state.SkipWithError("the pass could not be encoded");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const Decoder decoder = StartDecoder(options);
        if (decoder.pid < 0) {
            state.SkipWithError("quorvel-decode could not be started");
            return;
        }
        std::vector<Clock::time_point> arrivals;
        std::thread reader([&] { arrivals = ReadBeaconLines(decoder.output); });
        const Clock::time_point start = Clock::now();
        std::size_t sent = 0;
        for (std::size_t piece = 0; piece < feed.writtenBy.size(); ++piece) {
            // The piece's audio ends this long after the start; it is sent once that moment has
            // come.
            const double end = static_cast<double>(piece + 1) * PieceSeconds;
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(end)));
            const std::size_t size = feed.writtenBy[piece] - sent;
            if (size > 0 && write(decoder.input, feed.bytes.data() + sent, size) !=
                                static_cast<ssize_t>(size)) {
                break;
            }
            sent += size;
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

// Raw audio, 20 ms at a time as sound servers hand it on.
void BM_RawStreamLineLatency(benchmark::State& state) {
    const Pass pass = MakePass(static_cast<double>(state.range(0)));
    MeasureLineLatency(state, pass, RawFeed(pass),
                       {"--raw", std::to_string(static_cast<int>(pass.rate))});
}

BENCHMARK(BM_RawStreamLineLatency)
    ->Arg(8000)
    ->Arg(48000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

/// The recording formats a stream is decoded from as it arrives.
constexpr std::array<int, 3> RecordingFormats{SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                              SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                              SF_FORMAT_OGG | SF_FORMAT_VORBIS};

// A recording piped in (WAV, FLAC, Ogg Vorbis by the first argument), each piece of 20 ms sent
// with the bytes its encoder has written by then.
void BM_RecordingStreamLineLatency(benchmark::State& state) {
    const Pass pass = MakePass(static_cast<double>(state.range(1)));
    MeasureLineLatency(
        state, pass,
        EncodedFeed(pass, RecordingFormats.at(static_cast<std::size_t>(state.range(0)))), {});
}

BENCHMARK(BM_RecordingStreamLineLatency)
    ->ArgNames({"format", "rate"})
    ->Args({0, 8000})
    ->Args({0, 48000})
    ->Args({1, 8000})
    ->Args({2, 8000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
