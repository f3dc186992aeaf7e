// Inputs for the benchmarks: engine-like data and the package and block files
// built from it, made once and kept in a cache directory between runs
// ($JOX_BENCH_DIR, default /tmp/jox-bench), since deflating hundreds of
// megabytes takes longer than measuring them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

constexpr std::size_t kMiB = 1024 * 1024;

// The cache directory, created when missing.
std::string CacheDir();

// size bytes that compress about as well as a program does (roughly 2:1);
// the same bytes for the same size on every run.
std::string EngineData(std::size_t size);

// The fields of a package's offset table that the benchmarks need.
struct Package {
  std::string path;
  std::uint32_t engineOffset = 0, engineStoredSize = 0, engineSize = 0, engineAdler32 = 0;
  std::uint64_t fileSize = 0;
};

// A package whose engine is EngineData(engineSize), deflated at level 9,
// with a package header that skips the start-up question.
Package CachedPackage(std::size_t engineSize);

// Cached files holding, for EngineData(size): a block of it (stored, or
// compressed at level 9), or the zlib stream of it at the given level.
std::string CachedStoredBlock(std::size_t size);
std::string CachedCompressedBlock(std::size_t size);
std::string CachedZlibStream(std::size_t size, int level);

// Whole-file helpers.
std::string ReadWholeFile(const std::string& path);
// Reads the offset table of a package file; false when it has none.
bool ReadPackage(const std::string& path, Package& package);

}  // namespace bench
