/*
 * Records each finished run's real time, CPU time and user counters by run name while passing the
 * runs on to the console report. RunBenchmarks hands the filled reporter to a printing callback
 * once the benchmarks have run. Lookups return nullopt for names never recorded.
 */
#include "timing_reporter.h"

namespace quorvel {

void TimingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Runs that failed are skipped, and so are aggregates other than the median. A later run
        // with the same name overwrites an earlier one.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)) {
            times_[run.run_name.str()] = run.GetAdjustedRealTime();
            cpuTimes_[run.run_name.str()] = run.GetAdjustedCPUTime();
            for (const auto& [counterName, value] : run.counters) {
                counters_[run.run_name.str()][counterName] = value.value;
            }
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

std::optional<double> TimingReporter::time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? std::nullopt : std::optional<double>(it->second);
}

std::optional<double> TimingReporter::cpuTime(const std::string& name) const {
    const auto it = cpuTimes_.find(name);
    return it == cpuTimes_.end() ? std::nullopt : std::optional<double>(it->second);
}

std::optional<double> TimingReporter::counter(const std::string& name,
                                              const std::string& counter) const {
    const auto run = counters_.find(name);
    if (run == counters_.end()) {
        return std::nullopt;
    }
    const auto value = run->second.find(counter);
    return value == run->second.end() ? std::nullopt : std::optional<double>(value->second);
}

std::optional<double> TimingReporter::ratio(const std::string& first,
                                            const std::string& second) const {
    const std::optional<double> a = time(first);
    const std::optional<double> b = time(second);
    // A missing run or a non-positive divisor gives nullopt instead of a division; times of 3.0
    // and 1.5 give 2.0.
    if (!a || !b || *b <= 0) {
        return std::nullopt;
    }
    return *a / *b;
}

int RunBenchmarks(int argc, char** argv,
                  const std::function<void(const TimingReporter&)>& printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The callback runs only after every selected benchmark has reported, so every stored value is
    // visible to it.
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace quorvel
