/// @brief The console report, keeping each benchmark's time so that ratios can be printed.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class TimingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    /// Real time per iteration of the named run ("BM_Decode/1048576"): its one run, or the
    /// median when repetitions are asked for.
    std::optional<double> time(const std::string& name) const;
    /// CPU time per iteration of the named run, the same way (the whole process's CPU time
    /// for benchmarks that measure it).
    std::optional<double> cpuTime(const std::string& name) const;

    /// first / second, when both ran.
    std::optional<double> ratio(const std::string& first, const std::string& second) const;

    /// A user counter of the named run, as its one run or its median reports it.
    std::optional<double> counter(const std::string& name, const std::string& counter) const;

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> cpuTimes_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

/// @brief Runs the benchmarks the command line selects with this report, then prints what
/// `printRatios` makes of their times. Returns the program's exit status.
int RunBenchmarks(int argc, char** argv,
                  const std::function<void(const TimingReporter&)>& printRatios);

} // namespace quorvel
