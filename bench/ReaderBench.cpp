// Speed of the loader's package readers against bare zlib doing the same
// work, through the host-file side of the system seam:
//   CRC32/...             GetCRC32 against zlib's crc32 over the same 1 MiB;
//   BlockRead/stored/...  BlockReader::Read over a 64 MiB stored block, in
//                         64 KiB reads, against inflating the same data from a
//                         zlib stream of deflate's own stored blocks (a copy
//                         with a checksum, as the block reader's is);
//   BlockRead/compressed/...  the same over a compressed block, against
//                         inflating the very stream the block holds;
//   InflateStream/<n>MiB/...  the engine of a package file inflated into
//                         a new file, against a bare inflate-to-file loop with
//                         the same 64 KiB buffers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "BenchData.h"
#include "BenchMain.h"
#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "package/BlockReader.h"
#include "package/Crc32.h"
#include "package/Inflate.h"

namespace {

using bench::kMiB;

// A multiple of kPiece, so one pass in BlockLoader is exactly 1024 full reads.
constexpr std::size_t kBlockSize = 64 * kMiB;
constexpr std::size_t kPiece = 64 * 1024;

// ---- CRC-32 -------------------------------------------------------------------

const std::string& CRCData() {
  // Built on the first call, ahead of the timed loops, and then shared, so both sides sum the same
  // buffer.
  static const std::string data = bench::EngineData(kMiB);
  return data;
}

void CRCLoader(benchmark::State& state) {
  const std::string& data = CRCData();
  for (auto _ : state) benchmark::DoNotOptimize(GetCRC32(data.data(), static_cast<std::uint32_t>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void CRCZlib(benchmark::State& state) {
  const std::string& data = CRCData();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// ---- bare zlib ------------------------------------------------------------------

// Inflates the zlib stream read from fd in 64 KiB pieces; each 64 KiB of
// output goes to sink. False when the stream is bad.
template <typename Sink>
bool BareInflate(int fd, std::uint64_t sourceSize, unsigned char* in, unsigned char* out, Sink sink) {
  // The zeroed fields select zlib's default allocators and leave avail_in at 0, so the first turn
  // of the loop reads input.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // sourceSize caps the input, so bytes that follow the stream in a larger file are not read:
      // 150,000 bytes come as 65,536, 65,536 and 18,928 when the reads are full.
      std::size_t want = sourceSize < kPiece ? static_cast<std::size_t>(sourceSize) : kPiece;
      ssize_t n = want ? ::read(fd, in, want) : 0;
      // End of input, end of file and a read error all leave result at Z_OK, so a stream cut short
      // makes the function return false.
      if (n <= 0) break;
      sourceSize -= static_cast<std::uint64_t>(n);
      z.next_in = in;
      z.avail_in = static_cast<uInt>(n);
    }
    // A full output buffer can leave input unconsumed; the next turn then skips the read and
    // carries on from z.next_in with the buffer free again.
    z.next_out = out;
    z.avail_out = kPiece;
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    std::size_t produced = kPiece - z.avail_out;
    if (produced && !sink(out, produced)) {
      // This overwrites a possible Z_STREAM_END, so a failed write of the last piece still returns
      // false.
      result = Z_ERRNO;
      break;
    }
  }
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

// ---- block reader -----------------------------------------------------------------

void BlockLoader(benchmark::State& state, bool compressed) {
  // Fetched before the loop, so making a missing cache file is not timed.
  std::string path = compressed ? bench::CachedCompressedBlock(kBlockSize) : bench::CachedStoredBlock(kBlockSize);
  std::vector<unsigned char> buffer(kPiece);
  BlockReader reader;
  for (auto _ : state) {
    File file;
    file.Open(ByteString(path.c_str()), win::GENERIC_READ, win::FILE_SHARE_READ);
    Error error = reader.Open(file, 0);
    for (std::size_t done = 0; done < kBlockSize && !error; done += kPiece) {
      error = reader.Read(buffer.data(), kPiece);
      benchmark::DoNotOptimize(buffer.data());
    }
    if (error) {
      state.SkipWithError(error.Text());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}

void BlockZlib(benchmark::State& state, bool compressed) {
  // Level 0 makes deflate store the data uncompressed; level 9 is the one CachedCompressedBlock
  // uses.
  std::string path = bench::CachedZlibStream(kBlockSize, compressed ? 9 : 0);
  std::vector<unsigned char> in(kPiece), out(kPiece);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t total = 0;
    // The largest 64-bit value stands for no limit, since the stream is the whole file.
    bool ok = BareInflate(fd, static_cast<std::uint64_t>(-1), in.data(), out.data(),
                          [&total](const unsigned char* data, std::size_t n) {
                            benchmark::DoNotOptimize(data);
                            total += n;
                            return true;
                          });
    ::close(fd);
    // The length is checked because the reported speed counts kBlockSize bytes per pass, not
    // total.
    if (!ok || total != kBlockSize) {
      state.SkipWithError("bare inflate failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}

// ---- inflating the engine into a file -----------------------------------------------

std::string OutputPath(const char* who) {
  // The process id keeps simultaneous runs apart, and who keeps the two sides apart.
  return bench::CacheDir() + "/out-" + who + "-" + std::to_string(::getpid()) + ".tmp";
}

void InflateLoader(benchmark::State& state, std::size_t engineSize) {
  bench::Package package = bench::CachedPackage(engineSize);
  std::string out = OutputPath("loader");
  for (auto _ : state) {
    File source;
    source.Open(ByteString(package.path.c_str()), win::GENERIC_READ, win::FILE_SHARE_READ);
    std::uint32_t adler = 0;
    bool complete = false;
    File dest;
    Error error = dest.Create(ByteString(out.c_str()));
    if (!error) {
      // These fields are unsigned in Package but passed on as signed 32-bit values; the largest
      // engine registered, 536,870,912 bytes, fits.
      FileSource from(source, static_cast<std::int32_t>(package.engineOffset),
                      static_cast<std::int32_t>(package.engineStoredSize));
      FileSink to(dest, static_cast<std::int32_t>(package.engineSize));
      error = InflateStream(from, to, complete, adler);
    }
    // The close is timed, and its error is kept only when nothing failed earlier, so the first
    // cause is the one reported.
    Error closeError = dest.CloseChecked();
    if (!error) error = std::move(closeError);
    if (error) {
      state.SkipWithError(error.Text());
      break;
    }
    // Deleting the output is kept off the clock here and in InflateZlib, and the next pass has to
    // create the file anew.
    state.PauseTiming();
    ::unlink(out.c_str());
    state.ResumeTiming();
    // A pass without an error counts only if complete was set and the checksum equals the one in
    // the offset table.
    if (!complete || adler != package.engineAdler32) {
      state.SkipWithError("the engine did not inflate to what the package says");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * engineSize));
}

void InflateZlib(benchmark::State& state, std::size_t engineSize) {
  bench::Package package = bench::CachedPackage(engineSize);
  std::string out = OutputPath("zlib");
  std::vector<unsigned char> in(kPiece), buffer(kPiece);
  for (auto _ : state) {
    int source = ::open(package.path.c_str(), O_RDONLY);
    ::lseek(source, package.engineOffset, SEEK_SET);
    int dest = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::uint64_t written = 0;
    bool ok = BareInflate(source, package.engineStoredSize, in.data(), buffer.data(),
                          [dest, &written](const unsigned char* data, std::size_t n) {
                            written += n;
                            return ::write(dest, data, n) == static_cast<ssize_t>(n);
                          });
    // close stands first so that it runs even when ok is already false; in the other order &&
    // would skip it.
    ok = ::close(dest) == 0 && ok;
    ::close(source);
    state.PauseTiming();
    ::unlink(out.c_str());
    state.ResumeTiming();
    if (!ok || written != engineSize) {
      state.SkipWithError("bare inflate failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * engineSize));
}

// RatioReporter pairs names that differ only in the ending /loader or /zlib. It looks at
// function_name, which leaves out the /real_time that UseRealTime adds to the printed name.
void Register() {
  benchmark::RegisterBenchmark("CRC32/loader", CRCLoader);
  benchmark::RegisterBenchmark("CRC32/zlib", CRCZlib);
  for (bool compressed : {false, true}) {
    std::string kind = compressed ? "compressed" : "stored";
    benchmark::RegisterBenchmark(("BlockRead/" + kind + "/loader").c_str(), BlockLoader, compressed)->UseRealTime();
    benchmark::RegisterBenchmark(("BlockRead/" + kind + "/zlib").c_str(), BlockZlib, compressed)->UseRealTime();
  }
  for (std::size_t mib : {1, 64, 512}) {
    std::string base = "InflateStream/" + std::to_string(mib) + "MiB/";
    benchmark::RegisterBenchmark((base + "loader").c_str(), InflateLoader, mib * kMiB)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "zlib").c_str(), InflateZlib, mib * kMiB)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  // The goal covers only names starting with InflateStream/. If zlib takes 96 ms of CPU time and
  // the loader 100 ms, the ratio is 0.96 and the goal is not met; 98 ms against 100 ms would meet
  // it.
  return bench::RunAll(argc, argv, "InflateStream/", 0.97);
}
