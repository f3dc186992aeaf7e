// A source and a sink in memory for InflateStream (package/Inflate.h), for the
// tests and fuzz targets that inflate without files. The loader and the
// tools only inflate from and into files.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/Errors.h"
#include "package/Inflate.h"

// Reads from memory, up to a limit.
class MemorySource {
 public:
  MemorySource(const void* bytes, std::int32_t size)
      : next_(static_cast<const unsigned char*>(bytes)), limit_(size) {}
  std::uint32_t Read(void* buffer, std::uint32_t size) {
    std::uint32_t n = limit_.Grant(size);
    if (n) std::memcpy(buffer, next_, n);
    next_ += n;
    return n;
  }

 private:
  const unsigned char* next_;
  InputLimit limit_;
};

// Writes into memory, up to a limit; the memory must have room for it.
class MemorySink {
 public:
  MemorySink(void* dest, std::int32_t limit) : next_(static_cast<unsigned char*>(dest)), limit_(limit) {}
  Error Write(const void* buffer, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Accept(count);
    if (accepted) std::memcpy(next_, buffer, accepted);
    next_ += accepted;
    return Error();
  }

 private:
  unsigned char* next_;
  OutputLimit limit_;
};
