// joxpack build against zlib's own deflate on the same engine bytes, and
// joxpack extract of the package built.
//
// For engines of 1, 64 and 512 MiB (engine-like data, level 9) it runs
//   - the joxpack tool as a child process, building a package from the
//     i686 loader and the engine file: its CPU time (user + system) and its
//     peak resident memory, as the kernel reports them for the child;
//   - a bare zlib loop in this process: the same file read in 1 MiB pieces
//     and deflated at the same level, the output thrown away: its CPU time;
//   - the joxpack tool extracting that package (it inflates the engine
//     once, into engine.exe, checking it as the loader would as it goes):
//     its CPU time and peak resident memory.
// Each figure is the smallest of three runs (one for 512 MiB). It prints the
// CPU ratio and the peak memory side by side:
//   RATIO build-cpu/zlib-deflate-cpu <n>MiB <ratio>
//   MEMORY joxpack-build-peak-rss <n>MiB <MiB>
//   MEMORY joxpack-extract-peak-rss <n>MiB <MiB>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "BenchData.h"

namespace {

using bench::kMiB;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The engine file: the loader's PE header (the same machine), then data.
std::string EngineFile(std::size_t size, const std::string& loaderPath) {
  std::string path = bench::CacheDir() + "/build-engine-" + std::to_string(size / kMiB) + "MiB.exe";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::string header(1024, '\0');
  FILE* loader = std::fopen(loaderPath.c_str(), "rb");
  if (!loader || std::fread(&header[0], 1, header.size(), loader) != header.size()) {
    std::fprintf(stderr, "BuildBench: cannot read %s (build it with scripts/build.sh i686)\n", loaderPath.c_str());
    std::exit(1);
  }
  std::fclose(loader);
  std::string data = bench::EngineData(size - header.size());
  std::string temp = path + ".part";
  FILE* out = std::fopen(temp.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), out);
  std::fwrite(data.data(), 1, data.size(), out);
  std::fclose(out);
  std::rename(temp.c_str(), path.c_str());
  return path;
}

// zlib's own deflate over the file, in 1 MiB pieces.
double ZlibSeconds(const std::string& path, int level) {
  double start = CpuSeconds();
  z_stream s{};
  deflateInit(&s, level);
  std::string in(kMiB, '\0'), out(kMiB, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  for (;;) {
    ssize_t n = read(fd, &in[0], in.size());
    if (n < 0) std::exit(1);
    s.next_in = reinterpret_cast<Bytef*>(&in[0]);
    s.avail_in = static_cast<uInt>(n);
    int result;
    do {
      s.next_out = reinterpret_cast<Bytef*>(&out[0]);
      s.avail_out = static_cast<uInt>(out.size());
      result = deflate(&s, n == 0 ? Z_FINISH : Z_NO_FLUSH);
    } while (s.avail_out == 0 || (n == 0 && result != Z_STREAM_END));
    if (n == 0) break;
  }
  close(fd);
  deflateEnd(&s);
  return CpuSeconds() - start;
}

struct ChildRun {
  double cpu;
  double peakMiB;
};

ChildRun JoxpackRun(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(JOXPACK_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(JOXPACK_EXE, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "BuildBench: joxpack %s failed (status %d)\n", args[0].c_str(), status);
    std::exit(1);
  }
  return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

ChildRun Best(const ChildRun& a, const ChildRun& b) { return {std::min(a.cpu, b.cpu), std::min(a.peakMiB, b.peakMiB)}; }

}  // namespace

int main() {
  const std::string root = JOX_SOURCE_DIR;
  const std::string loader = root + "/build/i686/SetupLdr.exe";
  const std::string messages = root + "/tools/joxpack/messages/default.txt";
  const std::string output = bench::CacheDir() + "/build-bench-package.exe";
  const std::string parts = bench::CacheDir() + "/build-bench-parts";
  std::printf("%-8s %14s %14s %8s %16s %16s %16s\n", "engine", "joxpack CPU s", "zlib CPU s", "ratio",
              "joxpack peak RSS", "extract CPU s", "extract peak RSS");
  for (std::size_t mib : {1, 64, 512}) {
    std::string engine = EngineFile(mib * kMiB, loader);
    int runs = mib >= 512 ? 1 : 3;
    ChildRun best{1e9, 1e9}, extract{1e9, 1e9};
    double zlib = 1e9;
    for (int i = 0; i < runs; ++i) {
      best = Best(best, JoxpackRun({"build", "-q", "--loader", loader, "--engine", engine, "--messages", messages,
                                    "--name", "Bench", "--level", "9", "-o", output}));
      zlib = std::min(zlib, ZlibSeconds(engine, 9));
      extract = Best(extract, JoxpackRun({"extract", "-q", "--force", "-o", parts, output}));
    }
    std::printf("%5zuMiB %14.3f %14.3f %8.3f %12.1f MiB %16.3f %12.1f MiB\n", mib, best.cpu, zlib, best.cpu / zlib,
                best.peakMiB, extract.cpu, extract.peakMiB);
    std::printf("RATIO build-cpu/zlib-deflate-cpu %zuMiB %.3f\n", mib, best.cpu / zlib);
    std::printf("MEMORY joxpack-build-peak-rss %zuMiB %.1f MiB\n", mib, best.peakMiB);
    std::printf("MEMORY joxpack-extract-peak-rss %zuMiB %.1f MiB\n", mib, extract.peakMiB);
    std::fflush(stdout);
  }
  std::remove(output.c_str());
  for (const char* name : {"engine.exe", "messages.txt", "header-extra.bin", "data.bin"})
    std::remove((parts + "/" + name).c_str());
  rmdir(parts.c_str());
  return 0;
}
