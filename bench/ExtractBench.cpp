// joxpack extract against a bare inflate of the same engine stream into a
// file, both as whole processes.
//
// For packages with engines of 64 and 512 MiB (engine-like data, built by
// joxpack build at level 6 from the i686 loader, no data region) it runs,
// in turn and in the repetitions Google Benchmark gives:
//   - joxpack extract -q --force into a directory (the tool as a child
//     process);
//   - a bare zlib loop in a child process: the package's engine stream read
//     in 1 MiB pieces and inflated into a file, as a command-line
//     decompressor does, nothing checked but the stream's own trailer.
// Each run's figures are the child's, as the kernel reports them (wait4):
// its wall time (the benchmark's time), its user and system time and its
// peak resident memory (counters). At the end it prints, for each size, the
// medians side by side:
//   RATIO extract/inflate <n>MiB wall <ratio> user <ratio> cpu <ratio>
//   MEMORY joxpack-extract-peak-rss <n>MiB <MiB>
//
// "ExtractBench --inflate PACKAGE FILE" is the bare loop alone, for timing
// it against "joxpack extract" from outside.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchData.h"
#include "BenchMain.h"

namespace {

using bench::kMiB;

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The engine stream of the package inflated into path, in 1 MiB pieces;
// the exit status of a command (0 when the stream ends and its trailer
// holds).
int InflateToFile(const std::string& packagePath, const std::string& path) {
  bench::Package package;
  if (!bench::ReadPackage(packagePath, package)) return 2;
  int in = open(packagePath.c_str(), O_RDONLY);
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || lseek(in, package.engineOffset, SEEK_SET) < 0) return 2;
  std::vector<unsigned char> input(kMiB), output(kMiB);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 2;
  std::uint64_t left = package.engineStoredSize;
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0) {
      ssize_t n = read(in, input.data(), std::min<std::uint64_t>(left, input.size()));
      if (n <= 0) break;
      left -= static_cast<std::uint64_t>(n);
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(n);
    }
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) break;
      const std::size_t made = output.size() - z.avail_out;
      if (made && write(out, output.data(), made) != static_cast<ssize_t>(made)) return 2;
    } while (z.avail_out == 0 && status == Z_OK);
  }
  inflateEnd(&z);
  close(in);
  return close(out) == 0 && status == Z_STREAM_END ? 0 : 1;
}

struct ChildRun {
  double wall = 0, user = 0, cpu = 0, peakMiB = 0;
  bool ok = false;
};

// Runs body in a child process (exec or not); the kernel's figures for it.
template <typename Body>
ChildRun InChild(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.user = Seconds(usage.ru_utime);
  run.cpu = run.user + Seconds(usage.ru_stime);
  run.peakMiB = usage.ru_maxrss / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The engine file (the loader's PE header, then engine-like data) and the
// package joxpack builds from it, made once in the cache directory.
std::string CachedPackage(std::size_t mib) {
  const std::string root = JOX_SOURCE_DIR;
  const std::string loader = root + "/build/i686/SetupLdr.exe";
  const std::string path = bench::CacheDir() + "/extract-bench-" + std::to_string(mib) + "MiB.exe";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::string header(1024, '\0');
  FILE* image = std::fopen(loader.c_str(), "rb");
  if (!image || std::fread(&header[0], 1, header.size(), image) != header.size()) {
    std::fprintf(stderr, "ExtractBench: cannot read %s (build it with scripts/build.sh i686)\n", loader.c_str());
    std::exit(1);
  }
  std::fclose(image);
  const std::string engine = bench::CacheDir() + "/extract-bench-engine.exe";
  std::string data = bench::EngineData(mib * kMiB - header.size());
  FILE* out = std::fopen(engine.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), out);
  std::fwrite(data.data(), 1, data.size(), out);
  std::fclose(out);
  const std::string temp = path + ".part";
  const std::string messages = root + "/tools/joxpack/messages/default.txt";
  ChildRun built = InChild([&] {
    execl(JOXPACK_EXE, JOXPACK_EXE, "build", "-q", "--loader", loader.c_str(), "--engine", engine.c_str(),
          "--messages", messages.c_str(), "--name", "Bench", "--level", "6", "-o", temp.c_str(),
          static_cast<char*>(nullptr));
    return 127;
  });
  std::remove(engine.c_str());
  if (!built.ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "ExtractBench: joxpack build failed\n");
    std::exit(1);
  }
  return path;
}

std::map<std::string, std::vector<ChildRun>> runs;  // by benchmark name

// One timed run: its wall time is the iteration's; its user and CPU time
// and its peak memory are counters, and it is kept for the summary.
void Record(benchmark::State& state, const ChildRun& run, const std::string& name) {
  state.SetIterationTime(run.wall);
  state.counters["user_s"] = run.user;
  state.counters["cpu_s"] = run.cpu;
  state.counters["peak_rss_MiB"] = run.peakMiB;
  runs[name].push_back(run);
}

void Extract(benchmark::State& state, std::string package, std::string name) {
  const std::string parts = bench::CacheDir() + "/extract-bench-parts";
  for (auto _ : state) {
    ChildRun run = InChild([&] {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(JOXPACK_EXE, JOXPACK_EXE, "extract", "-q", "--force", "-o", parts.c_str(), package.c_str(),
            static_cast<char*>(nullptr));
      return 127;
    });
    if (!run.ok) {
      state.SkipWithError("joxpack extract failed");
      break;
    }
    Record(state, run, name);
  }
}

void Inflate(benchmark::State& state, std::string package, std::string name) {
  const std::string file = bench::CacheDir() + "/extract-bench-inflated.bin";
  for (auto _ : state) {
    ChildRun run = InChild([&] { return InflateToFile(package, file); });
    if (!run.ok) {
      state.SkipWithError("the bare inflate failed");
      break;
    }
    Record(state, run, name);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianOf(const std::vector<ChildRun>& list, double ChildRun::*field) {
  std::vector<double> values;
  for (const ChildRun& run : list) values.push_back(run.*field);
  return Median(values);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--inflate") == 0) return InflateToFile(argv[2], argv[3]);
  const std::size_t sizes[] = {64, 512};
  for (std::size_t mib : sizes) {
    const std::string package = CachedPackage(mib);
    const std::string base = "Extract/" + std::to_string(mib) + "MiB/";
    for (const char* which : {"joxpack", "inflate"}) {
      const std::string name = base + which;
      auto* b = which[0] == 'j' ? benchmark::RegisterBenchmark(name.c_str(), Extract, package, name)
                                : benchmark::RegisterBenchmark(name.c_str(), Inflate, package, name);
      b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      if (mib >= 512) b->Repetitions(3);
    }
  }
  int result = bench::RunAll(argc, argv, "", 0);
  if (result != 0) return result;
  for (std::size_t mib : sizes) {
    const std::string base = "Extract/" + std::to_string(mib) + "MiB/";
    const auto& joxpack = runs[base + "joxpack"];
    const auto& inflate = runs[base + "inflate"];
    if (joxpack.empty() || inflate.empty()) continue;
    std::printf("RATIO extract/inflate %zuMiB wall %.3f user %.3f cpu %.3f (medians of %zu and %zu runs)\n", mib,
                MedianOf(joxpack, &ChildRun::wall) / MedianOf(inflate, &ChildRun::wall),
                MedianOf(joxpack, &ChildRun::user) / MedianOf(inflate, &ChildRun::user),
                MedianOf(joxpack, &ChildRun::cpu) / MedianOf(inflate, &ChildRun::cpu), joxpack.size(),
                inflate.size());
    std::printf("MEMORY joxpack-extract-peak-rss %zuMiB %.1f MiB\n", mib, MedianOf(joxpack, &ChildRun::peakMiB));
  }
  const std::string parts = bench::CacheDir() + "/extract-bench-parts";
  for (const char* name : {"engine.exe", "messages.txt", "header-extra.bin", "data.bin"})
    std::remove((parts + "/" + name).c_str());
  rmdir(parts.c_str());
  std::remove((bench::CacheDir() + "/extract-bench-inflated.bin").c_str());
  return 0;
}
