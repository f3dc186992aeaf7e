// SHA-256 (FIPS 180-4), for naming the loader build a package carries and
// for build's report of what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace joxpack {

// The SHA-256 of bytes in lower-case hexadecimal.
std::string Sha256Hex(const std::string& bytes);
// The same, of bytes that come in pieces. Hex() ends it: call it once.
class Sha256 {
 public:
  Sha256();
  void Update(const void* bytes, std::size_t size);
  std::string Hex();

 private:
  std::uint32_t state_[8];
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace joxpack
