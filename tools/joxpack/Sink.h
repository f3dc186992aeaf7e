// A file joxpack writes as it grows (the package build makes, each part
// extract writes), and the size of the pieces it streams files in and out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "HostSystem.h"

namespace joxpack {

// Pieces of input and output; left uninitialised, so that a small build
// touches only what it uses.
constexpr std::size_t kPieceSize = 256u << 10;

// The bytes written into an output, counted, with room to fill in fields
// later; a failed write is named by the path the output was given as.
class Sink {
 public:
  Sink(Output& output, const std::string& path) : output_(output), path_(path) {}
  bool Write(const void* data, std::size_t size, std::string& error) {
    std::string problem;
    if (!output_.Write(data, size, problem)) return Fail(problem, error);
    position_ += size;
    return true;
  }
  bool Write(const std::string& bytes, std::string& error) { return Write(bytes.data(), bytes.size(), error); }
  bool Patch(std::uint64_t offset, const std::string& bytes, std::string& error) {
    std::string problem;
    if (!output_.WriteAt(offset, bytes.data(), bytes.size(), problem)) return Fail(problem, error);
    return true;
  }
  // The bytes written so far.
  std::uint64_t position() const { return position_; }
  const std::string& path() const { return path_; }

 private:
  bool Fail(const std::string& problem, std::string& error) {
    error = path_ + ": cannot write: " + problem;
    return false;
  }
  Output& output_;
  const std::string& path_;
  std::uint64_t position_ = 0;
};

}  // namespace joxpack
