// The decoding pass against the least any pass over the text must do: find every CR LF.
// Prints decode / baseline per size, and how the decode time grows from 1 MiB to 16 MiB.
// Then the command-line decoder end to end, as a child process: `quorvel-decode --json` on a
// 64 MiB log against `cat` of the same file, and its peak resident memory on a 512 MiB log and
// on a 1 GiB single line. The files are generated in a temporary folder and removed at the end.
// Last, the streaming decoder alone in memory, and its count in bulk alone with each width of
// lanes the processor has. Measuring a child takes POSIX calls: this harness is not part of the
// program.
#include "beacon_log.h"
#include "bulk_count.h"
#include "decoder.h"
#include "input_files.h"
#include "stream_decoder.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t MiB = 1 << 20;

const std::u16string& Log(std::size_t size) {
    static std::map<std::size_t, std::u16string> logs;
    auto [it, inserted] = logs.try_emplace(size);
    if (inserted) {
        it->second = quorvel::GeneratedBeaconLog(size);
    }
    return it->second;
}

void BM_Decode(benchmark::State& state) {
    const std::u16string& log = Log(static_cast<std::size_t>(state.range(0)));
    quorvel::TelemetryState telemetry;
    for (auto _ : state) {
        quorvel::DecodeTelemetryText(log, telemetry);
        benchmark::DoNotOptimize(telemetry);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size() * 2));
}

/// Counts the CR LF pairs with memchr over the bytes, the way a plain line splitter would.
void BM_FindLineEnds(benchmark::State& state) {
    const std::u16string& log = Log(static_cast<std::size_t>(state.range(0)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(log.data());
    const std::size_t size = log.size() * 2;
    for (auto _ : state) {
        std::size_t lines = 0;
        std::size_t at = 0;
        while (const void* hit = std::memchr(bytes + at, '\r', size - at)) {
            const auto offset =
                static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
            lines += offset % 2 == 0 && offset + 2 < size && bytes[offset + 2] == '\n';
            at = offset + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

/// The streaming decoder on the same log as UTF-8, pushed in the command line's blocks.
void BM_StreamDecode(benchmark::State& state) {
    const std::u16string& log = Log(static_cast<std::size_t>(state.range(0)));
    const std::string bytes(log.begin(), log.end()); // ASCII
    constexpr std::size_t Block = std::size_t{1} << 18;
    for (auto _ : state) {
        quorvel::StreamDecoder decoder;
        for (std::size_t at = 0; at < bytes.size(); at += Block) {
            decoder.push(std::string_view(bytes).substr(at, Block));
        }
        decoder.finish();
        benchmark::DoNotOptimize(decoder.state());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

/// Counting in bulk alone over the same log, with each width of lanes this processor has, in
/// stretches as long as the streaming decoder takes them.
void BM_BulkCount(benchmark::State& state) {
    const std::span<const quorvel::detail::BulkCounter> counters = quorvel::detail::BulkCounters();
    const auto which = static_cast<std::size_t>(state.range(0));
    if (which >= counters.size()) {
        state.SkipWithError("this processor has no such lanes");
        return;
    }
    const quorvel::detail::BulkCounter& counter = counters[which];
    const std::u16string& log = Log(16 * MiB);
    const std::string text(log.begin(), log.end()); // ASCII
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::ptrdiff_t longest = (quorvel::detail::BulkSteps - 1) * counter.width;
    quorvel::detail::BulkCount count;
    for (auto _ : state) {
        std::int64_t lines = 0;
        for (const unsigned char* a = bytes + 1;
             bytes + text.size() - a > longest + counter.width;) {
            const unsigned char* b = a + longest;
            while (b[-1] != '\n') {
                --b;
            }
            counter.count(a, b, count);
            lines += count.lines;
            a = b;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel(std::to_string(counter.width) + " bytes per step");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

quorvel::InputFiles Files;

std::string LogFile(std::size_t bytes) {
    return Files.get("log-" + std::to_string(bytes >> 20) + "MiB.txt",
                     [bytes](const auto& path) { quorvel::WriteBeaconLog(path, bytes); });
}

/// Runs a program with standard output going to /dev/null; returns its peak resident memory in
/// KiB, or a negative number when it could not be run or failed. The system counts what this
/// process held when the child started as the child's too: the children run before the
/// in-memory benchmarks fill this process with logs, and the figure is at most a few MiB high.
long RunChild(const std::vector<std::string>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

void RunEachIteration(benchmark::State& state, const std::vector<std::string>& command) {
    long peak = 0;
    for (auto _ : state) {
        peak = RunChild(command);
        if (peak < 0) {
            state.SkipWithError("the program could not be run");
            return;
        }
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}

void BM_CommandJson(benchmark::State& state) {
    RunEachIteration(state, {QUORVEL_DECODE_PROGRAM, "--json",
                             LogFile(static_cast<std::size_t>(state.range(0)))});
}

void BM_Cat(benchmark::State& state) {
    RunEachIteration(state, {"cat", LogFile(static_cast<std::size_t>(state.range(0)))});
}

void BM_CommandMemoryLine(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    RunEachIteration(
        state, {QUORVEL_DECODE_PROGRAM, "--json",
                Files.get("line-" + std::to_string(bytes >> 20) + "MiB.txt",
                          [bytes](const auto& path) { quorvel::WriteSingleLine(path, bytes); })});
}

BENCHMARK(BM_CommandJson)->Arg(64 * MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat)->Arg(64 * MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
// One run on a log far larger than any memory the decoder keeps; its peak is the figure.
BENCHMARK(BM_CommandJson)
    ->Arg(512 * MiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CommandMemoryLine)
    ->Arg(1024 * MiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Decode)->Arg(MiB)->Arg(16 * MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindLineEnds)->Arg(MiB)->Arg(16 * MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamDecode)->Arg(16 * MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulkCount)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void PrintRatios(const quorvel::TimingReporter& report) {
    for (const char* size : {"1048576", "16777216"}) {
        if (const auto ratio = report.ratio(std::string("BM_Decode/") + size,
                                            std::string("BM_FindLineEnds/") + size)) {
            std::printf("decode / find line ends at %s code units: %.2f\n", size, *ratio);
        }
    }
    if (const auto growth = report.ratio("BM_Decode/16777216", "BM_Decode/1048576")) {
        std::printf("decode 16 MiB / 1 MiB: %.2f (linear is 16)\n", *growth);
    }
    if (const auto ratio =
            report.ratio("BM_CommandJson/67108864/real_time", "BM_Cat/67108864/real_time")) {
        std::printf("quorvel-decode --json / cat, 64 MiB log: %.2f (target at most 3)\n", *ratio);
    }
    for (const auto& [name, what] :
         {std::pair{"BM_CommandJson/536870912/iterations:1/real_time", "512 MiB log"},
          std::pair{"BM_CommandMemoryLine/1073741824/iterations:1/real_time",
                    "1 GiB single line"}}) {
        if (const auto peak = report.counter(name, "peak_MiB")) {
            std::printf("quorvel-decode --json peak resident memory, %s: %.1f MiB (target at "
                        "most 64)\n",
                        what, *peak);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return quorvel::RunBenchmarks(argc, argv, PrintRatios);
}
