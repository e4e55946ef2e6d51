#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Prints, after the usual table, every benchmark's time as a ratio to its
// baseline measured in the same run. A benchmark names its baseline with the
// label "vs:<baseline name>"; absolute times drift between machines and runs,
// ratios much less.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      if (run.report_label.rfind("vs:", 0) == 0)
        pairs_.emplace_back(run.benchmark_name(), run.report_label.substr(3));
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios to baselines measured in this run (CPU time):\n");
    for (const auto& [name, baseline] : pairs_) {
      auto base = times_.find(baseline);
      if (base == times_.end() || base->second <= 0) continue;
      std::printf("  %-48s %6.2fx  %s\n", name.c_str(), times_[name] / base->second,
                  baseline.c_str());
    }
  }

 private:
  std::map<std::string, double> times_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};
