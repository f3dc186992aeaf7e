// Growth of the switch test with the length of the command line: HasSwitch
// over tails of one-letter parameters ("a a a ..."), the worst case for a
// scan that costs something per parameter, with the switch absent so that
// the whole tail is read. Each doubling of the tail should at most about
// double the time (goal: 2.2 or less); a scan that starts over for every
// parameter would quadruple it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "BenchMain.h"
#include "StandIn.h"
#include "common/CommandLine.h"

namespace {

constexpr double kGoal = 2.2;
const std::size_t kTailKiB[] = {8, 16, 32, 64};

void SwitchScan(benchmark::State& state, std::size_t tailBytes) {
  standin::Reset();
  std::string tail;
  while (tail.size() + 2 <= tailBytes) tail += "a ";
  standin::world().commandLine = "setup.exe " + tail;
  const ByteString name("SP-");
  for (auto _ : state) benchmark::DoNotOptimize(HasSwitch(name));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tail.size()));
}

// The usual table, then the time ratio of each tail to the one half its
// length, by the fastest repetition's CPU time: on a machine shared with
// other work, the least disturbed run is the closest to the scan's own cost.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nTime ratio per doubling of the tail (fastest CPU time; goal %.1f or less):\n", kGoal);
    for (std::size_t i = 1; i < sizeof kTailKiB / sizeof kTailKiB[0]; ++i) {
      auto small = cpu_.find(Name(kTailKiB[i - 1])), large = cpu_.find(Name(kTailKiB[i]));
      if (small == cpu_.end() || large == cpu_.end()) continue;
      double ratio = large->second / small->second;
      std::printf("RATIO HasSwitch %zu KiB/%zu KiB time %.3f  (goal %.1f or less: %s)\n", kTailKiB[i],
                  kTailKiB[i - 1], ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
    }
  }
  static std::string Name(std::size_t kib) { return "HasSwitch/" + std::to_string(kib) + "KiB"; }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t kib : kTailKiB)
    benchmark::RegisterBenchmark(GrowthReporter::Name(kib).c_str(), SwitchScan, kib * 1024)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMicrosecond);
  std::vector<char*> args = bench::WithDefaults(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
