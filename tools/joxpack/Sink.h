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
// later; a failed write is named by the path the output was given as
// ("<path>: cannot write: <reason>").
class Sink {
 public:
  Sink(Output& output, const std::string& path) : output_(output), path_(path) {}
  Problem Write(const void* data, std::size_t size) {
    if (Problem problem = output_.Write(data, size)) return CannotWrite(problem);
    position_ += size;
    return Problem();
  }
  Problem Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  Problem Patch(std::uint64_t offset, const std::string& bytes) {
    if (Problem problem = output_.WriteAt(offset, bytes.data(), bytes.size())) return CannotWrite(problem);
    return Problem();
  }
  // The bytes written so far.
  std::uint64_t position() const { return position_; }
  const std::string& path() const { return path_; }

 private:
  Problem CannotWrite(const Problem& reason) const { return Fail(path_ + ": cannot write: " + reason.Text()); }
  Output& output_;
  const std::string& path_;
  std::uint64_t position_ = 0;
};

}  // namespace joxpack
