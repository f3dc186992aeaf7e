// Peak heap of a whole loader run, natively through the scripted stand-in,
// for a package with a 1 MiB engine and one with a 512 MiB engine. The
// engine is streamed from the package into the temporary file, so the two
// peaks should be the same within 1 MiB.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "BenchData.h"
#include "BenchMain.h"
#include "SetupLdr/SetupLdr.h"
#include "StandIn.h"

namespace {

using bench::kMiB;
using standin::world;

// Filled by LoaderRun, keyed by engine size in bytes, and read by main once the benchmarks are
// done.
std::map<std::size_t, double> peaks;

void LoaderRun(benchmark::State& state, std::size_t engineSize) {
  bench::Package package = bench::CachedPackage(engineSize);
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    standin::Reset();
    standin::MakeDirectory("C:\\TEMP");
    world().environment["TEMP"] = "C:\\TEMP";
    world().moduleFileName = "C:\\Setup\\setup.exe";
    world().commandLine = "setup.exe";
    std::string own = standin::HostPath("C:\\Setup\\setup.exe");
    // A hard link places the package without copying up to 512 MiB; the symbolic link serves when
    // the cache lies on another file system, where hard links fail.
    if (::link(package.path.c_str(), own.c_str()) != 0 && ::symlink(package.path.c_str(), own.c_str()) != 0) {
      state.SkipWithError("cannot place the package");
      break;
    }
    // Reset last, after the set-up, so that the peak read below belongs to LoaderMain.
    standin::ResetPeakHeapBytes();
    state.ResumeTiming();

    win::DWORD code = standin::RunToExit(LoaderMain);

    state.PauseTiming();
    peak = standin::PeakHeapBytes();
    // A zero code alone could hide a run that stopped early, so boxes must also be empty, exactly
    // one process recorded and no allocation left behind.
    bool ran = code == 0 && world().boxes.empty() && world().processes.size() == 1 &&
               standin::LiveAllocations() == 0;
    state.ResumeTiming();
    if (!ran) {
      state.SkipWithError("the run did not reach the engine cleanly");
      break;
    }
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * engineSize));
  peaks[engineSize] = static_cast<double>(peak);
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t mib : {1, 512}) {
    // The single repetition set here overrides the nine that WithDefaults asks for: the result of
    // interest is a peak, not a time.
    benchmark::RegisterBenchmark(("LoaderRun/" + std::to_string(mib) + "MiB").c_str(), LoaderRun, mib * kMiB)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  int result = bench::RunAll(argc, argv, "", 0);
  if (result != 0) return result;
  // An entry is missing when a command-line filter leaves out its benchmark; the comparison is
  // then not printed.
  auto small = peaks.find(kMiB), large = peaks.find(512 * kMiB);
  if (small != peaks.end() && large != peaks.end()) {
    double difference = large->second - small->second;
    std::printf("MEMORY peak heap of a whole run: 1 MiB engine %.0f bytes, 512 MiB engine %.0f bytes, "
                "difference %.0f bytes (goal: within 1 MiB: %s)\n",
                small->second, large->second, difference, difference <= kMiB && -difference <= kMiB ? "met" : "NOT met");
  }
  return 0;
}
