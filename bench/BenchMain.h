// What every benchmark program shares: default settings that let machine
// noise cancel, and a reporter that prints, after the usual table, the
// ratio of each pair of runs named ".../loader" and ".../zlib" (the
// loader's code and a bare zlib loop doing the same work), and the counters
// a program asks to see side by side.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The ratios of the runs whose names start with goalPrefix have a goal:
  // the loader's code at least this fraction of bare zlib's speed.
  RatioReporter(std::string goalPrefix, double goal)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        goalPrefix_(std::move(goalPrefix)),
        goal_(goal) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        medians_[name] = run;
      } else {
        singles_[name] = run;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool any = false;
    const std::map<std::string, Run> chosen = Chosen();
    for (const auto& [name, run] : chosen) {
      const std::string suffix = "/loader";
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::string base = name.substr(0, name.size() - suffix.size());
      auto other = chosen.find(base + "/zlib");
      if (other == chosen.end()) continue;
      if (!any)
        std::printf("\nRatios of medians (above 1: the loader is faster; goals are judged by CPU time,\n"
                    "which other work on a shared machine disturbs less than real time):\n");
      double cpu = other->second.GetAdjustedCPUTime() / run.GetAdjustedCPUTime();
      double real = other->second.GetAdjustedRealTime() / run.GetAdjustedRealTime();
      std::printf("RATIO %-32s loader/zlib speed %.3f by CPU time, %.3f by real time", base.c_str(), cpu, real);
      if (!goalPrefix_.empty() && base.compare(0, goalPrefix_.size(), goalPrefix_) == 0)
        std::printf("  (goal %.2f or better: %s)", goal_, cpu >= goal_ ? "met" : "NOT met");
      std::printf("\n");
      any = true;
    }
  }

 private:
  std::map<std::string, Run> Chosen() const {
    std::map<std::string, Run> out = singles_;
    for (const auto& [name, run] : medians_) out[name] = run;
    return out;
  }

  std::string goalPrefix_;
  double goal_;
  std::map<std::string, Run> medians_;
  std::map<std::string, Run> singles_;
};

// Repetitions in random order, reported as aggregates, unless the command
// line says otherwise.
inline std::vector<char*> WithDefaults(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  bool given = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) given = true;
  if (!given) {
    args.push_back(repetitions);
    args.push_back(interleave);
    args.push_back(aggregates);
  }
  args.push_back(nullptr);
  return args;
}

inline int RunAll(int argc, char** argv, const std::string& goalPrefix, double goal) {
  std::vector<char*> args = WithDefaults(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(goalPrefix, goal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
