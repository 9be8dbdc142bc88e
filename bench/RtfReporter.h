#pragma once
// Benchmarks that report a real-time factor ("rtf" counter) print the usual table and then a
// summary of ratios between benchmarks of the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace orvella::bench {

// Keeps each benchmark's rtf: the median when the run is repeated, else the single run's value.
class RtfReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("rtf");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) rtf_[name] = it->second.value;
      if (median) {
        rtf_[name] = it->second.value;
        medians_[name] = true;
      }
    }
  }

  // 0 when the benchmark did not run (filtered out).
  double rtf(const std::string& name) const {
    const auto it = rtf_.find(name);
    return it == rtf_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> rtf_;
  std::map<std::string, bool> medians_;
};

// The benchmark program's main: runs what the command line selects, then prints `summary`.
template <typename Summary>
int runWithRtfSummary(int argc, char** argv, Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RtfReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvella::bench
