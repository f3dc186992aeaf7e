// Writes package files and their pieces: blocks, the message table, entries
// and the whole file after the loader's image. std::string is used as a byte
// container throughout; every integer is written little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/Format.h"

// The format's sizes and identifiers are the loader's (package/Format.h).
namespace packwriter {

// ---- bytes ---------------------------------------------------------------------
std::string U32(std::uint32_t value);
std::string U16(std::uint16_t value);
std::uint32_t ReadU32(const std::string& bytes, std::size_t offset);
// Overwrites four bytes at offset (which must lie inside bytes).
void PatchU32(std::string& bytes, std::size_t offset, std::uint32_t value);
// Flips every bit of one byte.
void FlipByte(std::string& bytes, std::size_t offset);
std::uint32_t Crc32(const std::string& bytes);
std::uint32_t Adler32(const std::string& bytes);

// ---- zlib streams and blocks ------------------------------------------------------
// One zlib-format stream (window bits 15) of data at the given level (0 to 9).
std::string ZlibStream(const std::string& data, int level);

// A block's 12-byte header: the CRC-32 of the two sizes, then CompressedSize
// (kStoredBlock for stored data) and UncompressedSize.
std::string BlockHeader(std::uint32_t compressedSize, std::uint32_t uncompressedSize);
// One chunk of a block's stored bytes as the block holds it: its CRC-32,
// then the bytes.
std::string BlockChunk(const std::string& chunk);
// A block with the given header fields whose stored bytes are `stored`, cut
// into CRC-led chunks of 4096 bytes. The header CRC is right.
std::string RawBlock(const std::string& stored, std::uint32_t compressedSize,
                     std::uint32_t uncompressedSize);
// A stored block of data.
std::string StoredBlock(const std::string& data);
// A compressed block of data; afterStream is stored after the zlib stream
// and counted in CompressedSize.
std::string CompressedBlock(const std::string& data, int level,
                            const std::string& afterStream = "");

// Where the pieces of a block lie, for damaging one on purpose.
constexpr std::size_t kBlockHeaderSize = ::kBlockHeaderSize;
constexpr std::size_t kChunkSize = ::kBlockChunkSize;
// Offset in a block of the CRC of chunk i (the chunk's bytes follow it): the
// length of a block of i whole chunks.
constexpr std::size_t ChunkCRCOffset(std::size_t chunk) {
  return static_cast<std::size_t>(BlockLength(std::uint64_t{chunk} * kChunkSize));
}

// ---- message table -------------------------------------------------------------
using ::kMessageCount;
using ::kMessagesIDSize;
using ::kMessageLengthsOffset;
// The header (MessagesHeader) follows the identifier.
constexpr std::size_t kMessagesHeaderOffset = ::kMessagesIDSize;
// The header's bytes, its fields in their order.
std::string MessagesHeaderBytes(const MessagesHeader& header);

// A message table's data (before it goes into a block). Every text is
// written with a NUL after it; its length counts the NUL. NumMessages is the
// number of texts given (the loader wants 211).
std::string MessageTableData(const std::vector<std::string>& texts,
                             const std::string& extraBytes = std::string(3, '\0'));
// Recomputes LengthsCRC (over the lengths) and TextsCRC (over everything
// after the extra bytes) of a table whose header or texts were changed.
void RefreshMessageTableCRCs(std::string& table);
// 211 texts like the package's own: the nine texts that the loader uses in
// Windows-1252, empty texts at 2 and 193, short filler texts elsewhere.
// MessageTableData(DefaultMessages()) is 13111 bytes long.
std::vector<std::string> DefaultMessages();

// ---- entries ---------------------------------------------------------------------
// Each string as a signed 32-bit length and its bytes, then the fixed part.
std::string EntryData(const std::vector<std::string>& strings, const std::string& fixed);
// A package header entry: 33 strings (the application name first, the rest
// empty) and a 200-byte fixed part, zero but for bit 0 of byte 193.
std::string PackageHeaderEntry(const std::string& applicationName, bool skipStartupPrompt);

// ---- whole package ---------------------------------------------------------------
enum class Region { Data, Engine, Messages, Header };

// A loader image that is enough for the native tests: "MZ" and zeros.
std::string StubLoaderImage(std::size_t size = 512);
// A PE32 image for x86 that the system would load (joxpack inspect's
// loader-image check passes it): the PE headers at 128, one section of code
// from 512 to the end. size is a multiple of 512, at least 1024.
std::string LoadableImage(std::size_t size = 1024, unsigned machine = 0x14C);

struct PackageInput {
  std::string loaderImage;            // at least 60 bytes (the locator lies at 48 to 59)
  std::string data;                   // the data region
  std::string engine;                 // the engine, uncompressed
  std::vector<std::string> messages;  // 211 texts; empty: DefaultMessages()
  std::string messagesExtra = std::string(3, '\0');  // the table's extra bytes
  bool compressMessages = true;
  int level = 9;  // for every zlib stream written
  // Full data of the header region's first block: PackageHeaderEntry(...)
  // and whatever follows it. Empty: PackageHeaderEntry("Jox Sample", false).
  std::string headerBlockData;
  bool compressHeader = true;
  std::vector<std::string> extraHeaderBlocks;  // finished blocks after the first
  // The order of the regions after the image; empty: data, engine, messages,
  // header. The offset table always comes last.
  std::vector<Region> regionOrder;
};

// Where the regions went: the format's own record (package/Format.h).
using ::PackageLayout;

constexpr std::size_t kLocatorOffset = ::kPackageLocatorOffset;
constexpr std::size_t kOffsetTableSize = sizeof(OffsetTable);

// The loader image with the locator at 48, the regions, and the offset table
// as the last 44 bytes.
std::string BuildPackage(const PackageInput& input, PackageLayout* layout = nullptr);

// The offset table at tableOffset, as the last thing in the file: fills in
// the layout's locator and the table's identifier and TotalSize (its region
// fields are the caller's).
void PlaceOffsetTable(PackageLayout& layout, std::uint32_t tableOffset);
// The offset table's bytes, and the locator's: the one place that writes
// them, for BuildPackage and for joxpack, which streams.
std::string OffsetTableBytes(const OffsetTable& table);
std::string LocatorBytes(const PackageLocator& locator);

}  // namespace packwriter
