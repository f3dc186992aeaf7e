// What the fuzz targets share: the scripted system they run on, the checks
// that end a run with a report when an outcome is not allowed, and small
// readers for the bytes libFuzzer hands over.
//
// Every target runs the loader's code through the stand-in (tests/support),
// so a run touches nothing outside the stand-in's own directory. A check
// that fails prints what it found and aborts: libFuzzer then keeps the input
// as a crash, and the replay runner stops with a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "StandIn.h"
#include "common/Errors.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s%s%s\n", file, line, what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition, detail)                                    \
  do {                                                                   \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition, detail); \
  } while (0)

// The Windows path of the file a target writes its input to.
inline const std::string& PackagePath() {
  static const std::string path = "C:\\Setup\\setup.exe";
  return path;
}
inline const std::string& TempPath() {
  static const std::string path = "C:\\TEMP";
  return path;
}

// More than any input holds, far less than libFuzzer's memory limit: larger
// requests fail the way a full heap does, and go to the out-of-memory
// handler (the stand-in's throws standin::OutOfMemory).
constexpr std::size_t kAllocationLimit = 64u << 20;

// A fresh scripted system for one input. The host directory is made once;
// after that only the system's state is reset and the package file
// rewritten.
inline void FreshWorld() {
  static bool made = false;
  if (!made) {
    standin::Reset();
    standin::MakeDirectory(TempPath());
    made = true;
  } else {
    standin::ResetKeepingFiles();
  }
  standin::World& w = standin::world();
  w.moduleFileName = PackagePath();
  w.environment["TEMP"] = TempPath();
  w.allocationLimit = kAllocationLimit;
}

// Nothing that a run acquired may outlive it.
inline void CheckNothingLeft(const char* after) {
  FUZZ_CHECK(standin::OpenHandles() == 0, after);
  FUZZ_CHECK(standin::LiveWindows() == 0, after);
  FUZZ_CHECK(standin::LiveAllocations() == 0, after);
  FUZZ_CHECK(standin::ListFiles(TempPath(), "INS").empty(), after);
}

// The kind of an error the loader answered with, by name; "" for none.
inline std::string KindOf(const Error& e) { return e ? standin::KindName(e.Kind()) : ""; }

// What the targets call running out of memory.
inline constexpr char kOutOfMemory[] = "EOutOfMemory";

// Reads the fuzzer's bytes front to back; past the end everything is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | static_cast<std::uint32_t>(U16()) << 16; }
  // Whatever is left.
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
    pos_ = size_;
    return rest;
  }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz
