/*
 * Computes CRC-32 a byte at a time from a 256-entry table that the first call builds and later
 * calls share.
 */
#include "package/Crc32.h"

namespace {

std::uint32_t CRC32Table[256];
bool CRC32TableBuilt = false;

void BuildCRC32Table() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    // Eight shifts divide the byte, low bit first; the polynomial is XORed in whenever a 1 bit
    // drops out.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    CRC32Table[i] = value;
  }
  CRC32TableBuilt = true;
}

}  // namespace

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::uint32_t length) {
  if (!CRC32TableBuilt) BuildCRC32Table();
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) crc = CRC32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t GetCRC32(const void* buffer, std::uint32_t length) {
  return ~UpdateCRC32(0xFFFFFFFFu, buffer, length);
}

