// CRC-32: known values, and a running CRC over pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "package/Crc32.h"

namespace {

// The fixed default seed yields the same bytes on each run, so a split that fails can be
// reproduced.
std::string RandomBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

TEST(CRC32, KnownValuesAndPieces) {
  EXPECT_EQ(GetCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(GetCRC32("", 0), 0u);
  EXPECT_EQ(GetCRC32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  // An empty piece hands the running value back untouched, and the pointer plays no part in the
  // result.
  EXPECT_EQ(UpdateCRC32(0x12345678u, "ignored", 0), 0x12345678u);

  std::string data = RandomBytes(10000);
  std::uint32_t whole = UpdateCRC32(0xFFFFFFFFu, data.data(), 10000);
  // Splits 0 and 10000 leave one of the two pieces empty; the others cut the data unevenly.
  for (std::uint32_t split : {0u, 1u, 4096u, 9999u, 10000u}) {
    std::uint32_t first = UpdateCRC32(0xFFFFFFFFu, data.data(), split);
    EXPECT_EQ(UpdateCRC32(first, data.data() + split, 10000 - split), whole) << split;
  }
  // UpdateCRC32 returns the raw running value, so it can be fed straight into the next call;
  // inverting it gives zlib's finished CRC.
  EXPECT_EQ(~whole, crc32(0, reinterpret_cast<const Bytef*>(data.data()), 10000));
}

}  // namespace
