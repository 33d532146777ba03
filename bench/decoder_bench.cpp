// The decoding pass against the least any pass over the text must do: find every CR LF.
// Prints decode / baseline per size, and how the decode time grows from 1 MiB to 16 MiB.
#include "beacon_log.h"
#include "decoder.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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

BENCHMARK(BM_Decode)->Arg(MiB)->Arg(16 * MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindLineEnds)->Arg(MiB)->Arg(16 * MiB)->Unit(benchmark::kMicrosecond);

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
}

} // namespace

int main(int argc, char** argv) {
    return quorvel::RunBenchmarks(argc, argv, PrintRatios);
}
