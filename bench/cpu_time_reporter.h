#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The benchmarks' console output as usual, keeping each benchmark's CPU time per iteration for a
// summary printed after the runs (the ratios docs/performance.md gives).
class CpuTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The benchmark's CPU time per iteration; nothing when it did not run (filtered out, failed).
    std::optional<double> Nanoseconds(const std::string& benchmark) const {
        const auto found = nanoseconds_.find(benchmark);
        if (found == nanoseconds_.end()) return std::nullopt;
        return found->second;
    }

    // A benchmark program's main: runs the benchmarks the command line selects, then summary.
    static int Main(int argc, char** argv, const std::function<void(const CpuTimeReporter&)>& summary) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        CpuTimeReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        summary(reporter);
        benchmark::Shutdown();
        return 0;
    }

private:
    std::map<std::string, double> nanoseconds_;
};
