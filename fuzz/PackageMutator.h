// A mutator for the targets whose input is a whole package file: after
// libFuzzer's own change it usually puts right the CRC-32s of the blocks in
// the messages and header regions, so that changed table and header data
// reach the readers behind the CRC checks instead of stopping at them.
//
// Like the plain readings (Reference.h) it keeps its own copy of the
// format's offsets. Include it in exactly one source file of a target.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize)
    __attribute__((weak));

namespace fuzz {
namespace {

std::uint32_t Get32(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

void Set32(std::uint8_t* data, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Crc(const std::uint8_t* data, std::size_t length) {
  return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
}

// Makes the header CRC and every chunk CRC of the block at offset right, as
// far as the block lies inside the data.
void RepairBlock(std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  if (offset + 12 > size) return;
  Set32(data, offset, Crc(data + offset + 4, 8));
  std::uint32_t compressed = Get32(data, offset + 4);
  std::uint64_t left = compressed != 0xFFFFFFFFu ? compressed : Get32(data, offset + 8);
  std::uint64_t pos = offset + 12;
  while (left > 0 && pos + 4 < size) {
    std::uint64_t n = left < 4096 ? left : 4096;
    if (pos + 4 + n > size) n = size - pos - 4;
    Set32(data, pos, Crc(data + pos + 4, n));
    pos += 4 + n;
    left -= n;
  }
}

void RepairPackage(std::uint8_t* data, std::size_t size) {
  if (size < 60 || Get32(data, 48) != 0x6C65784Fu) return;  // "Oxel"
  std::uint64_t table = Get32(data, 52);
  if (table + 44 > size) return;
  RepairBlock(data, size, Get32(data, table + 32));        // messages region
  RepairBlock(data, size, Get32(data, table + 36) + 64ull);  // header region's first block
}

}  // namespace
}  // namespace fuzz

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  // One change in four keeps its broken CRCs: the checks need inputs too.
  if (seed % 4 != 0) fuzz::RepairPackage(data, size);
  return size;
}
