#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Prints, after the usual table, every benchmark's time as a ratio to its
// baseline measured in the same run. A benchmark names its baseline with the
// label "vs:<baseline name>"; absolute times drift between machines and runs,
// ratios much less. The time is CPU time, or wall time for a benchmark that
// runs on real or manual time (its name then goes without "/real_time" or
// "/manual_time"); with
// --benchmark_repetitions, the median of the repetitions, which a busy
// machine disturbs less than a single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      const std::string& type = run.run_name.time_type;
      const bool wall = type == "real_time" || type == "manual_time";
      if (wall && name.ends_with("/" + type)) name.resize(name.size() - type.size() - 1);
      const double time = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      auto& times = times_[name];
      times.push_back(time / benchmark::GetTimeUnitMultiplier(run.time_unit));
      if (times.size() == 1 && run.report_label.rfind("vs:", 0) == 0)
        pairs_.emplace_back(name, run.report_label.substr(3));
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios to baselines measured in this run:\n");
    for (const auto& [name, baseline] : pairs_) {
      auto base = times_.find(baseline);
      if (base == times_.end()) continue;
      const double base_time = median(base->second);
      if (base_time <= 0) continue;
      std::printf("  %-48s %6.2fx  %s\n", name.c_str(), median(times_[name]) / base_time,
                  baseline.c_str());
    }
  }

 private:
  static double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> times_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The whole main of a benchmark that reports its ratios.
inline int run_benchmarks_with_ratios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
