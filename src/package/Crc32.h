// CRC-32: the reflected CRC-32 with polynomial 0xEDB88320, which checks the
// blocks' headers and chunks and the message table's lengths and texts.
#pragma once

#include <cstdint>

// Continues a running CRC over length bytes; no inversion at either end.
std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::uint32_t length);
// The standard CRC-32 of the buffer: ~UpdateCRC32(0xFFFFFFFF, ...).
std::uint32_t GetCRC32(const void* buffer, std::uint32_t length);

