/*
 * Builds benchmark inputs once and hands them out as files that later runs reuse. Each cached
 * getter turns a kind and a size into a file name, and only when no such file exists does it run
 * its maker, which feeds the repeatable engine bytes to the pack writer. For packages, the offset
 * table is then read back and checked against the size asked for.
 */
#include "BenchData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "PackWriter.h"

namespace bench {
namespace {

namespace pw = packwriter;

// Bumped whenever the generated data changes, so that old files are not used.
constexpr int kDataVersion = 1;

// With the default directory, a stored block of 1 MiB becomes
// /tmp/jox-bench/stored-block-v1-1048576.bin.
std::string Name(const std::string& kind, std::size_t size, const std::string& extension) {
  return CacheDir() + "/" + kind + "-v" + std::to_string(kDataVersion) + "-" + std::to_string(size) +
         extension;
}

// Only presence counts, not content, so a file must be complete when its final name appears.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Writes under a temporary name and renames, so that an interrupted run
// never leaves half a file in the cache.
void WriteAtomically(const std::string& path, const std::string& bytes) {
  // The temporary file sits beside the final one, so the rename stays within one file system; the
  // inner block closes the stream first.
  std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + temp);
}

std::string Cached(const std::string& path, const std::function<std::string()>& make) {
  if (!Exists(path)) {
    std::fprintf(stderr, "bench: making %s ...\n", path.c_str());
    WriteAtomically(path, make());
  }
  return path;
}

std::uint32_t Le32(const std::string& bytes, std::size_t offset) {
  return pw::ReadU32(bytes, offset);
}

}  // namespace

std::string CacheDir() {
  const char* dir = std::getenv("JOX_BENCH_DIR");
  // Unset and empty both give the default. The result of mkdir is ignored, since it fails whenever
  // the directory already exists.
  std::string path = dir && *dir ? dir : "/tmp/jox-bench";
  ::mkdir(path.c_str(), 0755);
  return path;
}

std::string EngineData(std::size_t size) {
  // A mix of literal runs from a skewed alphabet and copies of earlier
  // stretches, like code and tables: deflate finds both, and the result
  // shrinks to about half.
  std::string out;
  out.reserve(size);
  // The fixed seed repeats the sequence on every run. It must not be zero: an xorshift started
  // there yields only zeros.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  while (out.size() < size) {
    std::uint64_t r = next();
    std::size_t length = 4 + (r & 31);
    // Runs are 4 to 35 bytes long. A distance is at most 4096, so requiring more output than that
    // keeps from inside the string.
    if ((r >> 8) % 100 < 45 && out.size() > 4096) {
      std::size_t distance = 1 + (r >> 16) % 4096;
      std::size_t from = out.size() - distance;
      // Copying byte by byte lets a run overlap itself: distance 1 and length 4 after x append
      // xxxx. The size test cuts the last run, so the result has exactly size bytes.
      for (std::size_t i = 0; i < length && out.size() < size; ++i) out.push_back(out[from + i]);
    } else {
      for (std::size_t i = 0; i < length && out.size() < size; ++i) {
        std::uint64_t b = next();
        // Most bytes small, some anything.
        out.push_back(static_cast<char>((b & 3) ? (b >> 8) & 0x3F : (b >> 8) & 0xFF));
      }
    }
  }
  return out;
}

bool ReadPackage(const std::string& path, Package& package) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string locator(12, '\0');
  in.seekg(pw::kLocatorOffset);
  in.read(&locator[0], 12);
  // Bytes 4 to 7 of the locator hold the table's file offset. Each false return comes before
  // package is touched.
  if (!in || locator.compare(0, 4, "Oxel") != 0) return false;
  std::string table(pw::kOffsetTableSize, '\0');
  in.seekg(Le32(locator, 4));
  in.read(&table[0], static_cast<std::streamsize>(table.size()));
  if (!in) return false;
  in.seekg(0, std::ios::end);
  package.path = path;
  package.fileSize = static_cast<std::uint64_t>(in.tellg());
  package.engineOffset = Le32(table, 16);
  package.engineStoredSize = Le32(table, 20);
  package.engineSize = Le32(table, 24);
  package.engineAdler32 = Le32(table, 28);
  return true;
}

Package CachedPackage(std::size_t engineSize) {
  std::string path = Cached(Name("package", engineSize, ".exe"), [engineSize] {
    pw::PackageInput input;
    input.loaderImage = pw::StubLoaderImage();
    input.engine = EngineData(engineSize);
    input.data = "data";
    input.headerBlockData = pw::PackageHeaderEntry("Jox Benchmark", true);
    return pw::BuildPackage(input);
  });
  Package package;
  if (!ReadPackage(path, package) || package.engineSize != engineSize)
    throw std::runtime_error(path + " is not the expected package; remove it");
  return package;
}

std::string CachedStoredBlock(std::size_t size) {
  return Cached(Name("stored-block", size, ".bin"), [size] { return pw::StoredBlock(EngineData(size)); });
}

std::string CachedCompressedBlock(std::size_t size) {
  return Cached(Name("compressed-block", size, ".bin"),
                [size] { return pw::CompressedBlock(EngineData(size), 9); });
}

// The level is part of the kind, so levels 0 and 9 get separate files.
std::string CachedZlibStream(std::size_t size, int level) {
  return Cached(Name("stream" + std::to_string(level), size, ".zz"),
                [size, level] { return pw::ZlibStream(EngineData(size), level); });
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bench
