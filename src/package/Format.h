// The package file format: its records, identifiers and sizes, and the
// little-endian reading of its integers. The loader, the packaging tool, the
// package writer and the tests all take the format from here, and joxpack
// reads packages (inspect, extract) only through the loader's own readers.
// The checkers that are deliberately independent of the loader's code (the
// stand-in engine, the fuzz targets' plain readings in fuzz/, the
// command-line tests' block walk in tests/joxpack/cli.py) keep their own
// copy, so that a mistake here cannot hide in both sides of a comparison.
//
// A package file is the loader's executable image followed by its regions:
// data, engine, messages, header, and last the offset table. The 12-byte
// locator in the reserved words of the DOS header (file offset 48) points at
// the offset table, which points at everything else.
#pragma once

#include <cstdint>

#include "common/ByteString.h"

// ---- integers ------------------------------------------------------------------
// Every integer in the package is little-endian.

constexpr std::uint32_t ReadLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint16_t ReadLE16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// ---- locator and offset table ----------------------------------------------------

constexpr std::int32_t kPackageLocatorOffset = 48;

// The locator's identifier, its first four bytes.
inline constexpr char kPackageLocatorMagicText[] = "Oxel";
// The same, read as one little-endian 32-bit value.
constexpr std::uint32_t kPackageLocatorMagic =
    static_cast<std::uint32_t>(kPackageLocatorMagicText[0]) | static_cast<std::uint32_t>(kPackageLocatorMagicText[1]) << 8 |
    static_cast<std::uint32_t>(kPackageLocatorMagicText[2]) << 16 | static_cast<std::uint32_t>(kPackageLocatorMagicText[3]) << 24;
static_assert(sizeof kPackageLocatorMagicText == sizeof kPackageLocatorMagic + 1, "the identifier is four bytes");

struct PackageLocator {
  std::uint32_t Magic;
  std::uint32_t TableOffset;
  std::uint32_t NotTableOffset;
};
constexpr std::int32_t kPackageLocatorSize = 12;
static_assert(sizeof(PackageLocator) == kPackageLocatorSize, "PackageLocator is 12 bytes on disk");
// The first offset after the locator: a file shorter than this has none.
constexpr std::int32_t kPackageLocatorEnd = kPackageLocatorOffset + kPackageLocatorSize;  // 60

constexpr unsigned kOffsetTableIDSize = 12;
// "rDlPtS02" followed by 87 65 56 78.
inline constexpr unsigned char OffsetTableID[kOffsetTableIDSize] = {'r', 'D', 'l',  'P',  't',  'S',
                                                                    '0', '2', 0x87, 0x65, 0x56, 0x78};

struct OffsetTable {
  unsigned char ID[kOffsetTableIDSize];
  std::uint32_t TotalSize;
  std::uint32_t EngineOffset;
  std::uint32_t EngineStoredSize;
  std::uint32_t EngineSize;
  std::uint32_t EngineAdler32;
  std::uint32_t MessagesOffset;
  std::uint32_t HeaderOffset;
  std::uint32_t DataOffset;
};
static_assert(sizeof(OffsetTable) == 44, "OffsetTable is 44 bytes on disk");

// Where a package's parts lie: the locator and the offset table it points
// at, as the loader reads them. The one record of a package's layout, for
// what writes packages and what reads them.
struct PackageLayout {
  PackageLocator Locator;
  OffsetTable Table;
};

// ---- the loader's window ---------------------------------------------------------
// The hidden window the loader makes for its run, through which the engine
// asks for a restart: an engine may look it up by its class and title, and
// joxpack tells the loader's image from another program's by the title it
// carries.

constexpr char kLoaderWindowClass[] = "STATIC";
constexpr char kLoaderWindowTitle[] = "OxelSetupLdrWindow";

// ---- data region -----------------------------------------------------------------
// The loader never reads the data region: it holds the engine's file data in
// the engine's own format, which by convention starts with these four bytes.

constexpr unsigned kDataRegionMarkerSize = 4;
inline constexpr char DataRegionMarker[kDataRegionMarkerSize + 1] = "zlb\x1A";

// ---- blocks ----------------------------------------------------------------------
// A block is a 12-byte header (HeaderCRC, CompressedSize, UncompressedSize;
// CompressedSize kStoredBlock for stored data) followed by its stored bytes
// in chunks of at most 4096 bytes, each led by its CRC-32. Compressed stored
// bytes are one zlib stream.

constexpr std::uint32_t kBlockHeaderSize = 12;
constexpr std::uint32_t kBlockChunkSize = 4096;
constexpr std::uint32_t kStoredBlock = 0xFFFFFFFFu;

// The bytes a block with storedSize stored bytes takes in the file: its
// header, the stored bytes and the CRC-32 of each of their chunks.
constexpr std::uint64_t BlockLength(std::uint64_t storedSize) {
  return kBlockHeaderSize + storedSize + 4 * ((storedSize + kBlockChunkSize - 1) / kBlockChunkSize);
}

// ---- identifiers -----------------------------------------------------------------
// An identifier on disk is a text followed by zero bytes up to a fixed size.
// The writers take its bytes; the loader compares with the text alone, so
// that the zeros take no room in it.
template <std::size_t Size>
struct PaddedIdentifier {
  template <std::size_t N>
  constexpr explicit PaddedIdentifier(const char (&text)[N]) : bytes{} {
    static_assert(N <= Size, "the text must fit");
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  }
  unsigned char bytes[Size];
};

// Whether size bytes are the identifier of the text: its bytes, then zeros.
inline bool MatchesIdentifier(const unsigned char* bytes, std::size_t size, const char* text) {
  std::size_t i = 0;
  for (; text[i] != 0; ++i)
    if (bytes[i] != static_cast<unsigned char>(text[i])) return false;
  for (; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// ---- message table ---------------------------------------------------------------
// The messages region is one block whose data is: the identifier, a header
// of six 32-bit fields (MessagesHeader), a signed 16-bit length for each text
// (its NUL included), ExtraSize bytes, then the texts.

constexpr int kMessageCount = 211;
constexpr std::uint32_t kMessagesIDSize = 111;
constexpr std::uint32_t kMessagesHeaderSize = 24;
constexpr std::uint32_t kMessageLengthsOffset = kMessagesIDSize + kMessagesHeaderSize;  // 135
constexpr std::uint32_t kMessageLengthsSize = kMessageCount * 2;                        // 422
constexpr std::uint32_t kMessageExtraOffset = kMessageLengthsOffset + kMessageLengthsSize;  // 557
inline constexpr char kMessagesIDText[] = "Jox Installer Messages (1.0.0)";
// The identifier: its text followed by zero bytes up to its full size.
inline constexpr PaddedIdentifier<kMessagesIDSize> MessagesID(kMessagesIDText);

// The header after the identifier, its fields in their order on disk.
struct MessagesHeader {
  std::uint32_t NumMessages;
  std::uint32_t MessagesSize;
  std::uint32_t NotMessagesSize;  // the complement of MessagesSize
  std::uint32_t ExtraSize;
  std::uint32_t LengthsCRC;  // of the lengths
  std::uint32_t TextsCRC;    // of the texts, their NULs included
};
static_assert(sizeof(MessagesHeader) == kMessagesHeaderSize, "MessagesHeader is 24 bytes on disk");

// Reads the header from its kMessagesHeaderSize bytes.
inline void ReadMessagesHeader(const unsigned char* p, MessagesHeader& header) {
  header.NumMessages = ReadLE32(p);
  header.MessagesSize = ReadLE32(p + 4);
  header.NotMessagesSize = ReadLE32(p + 8);
  header.ExtraSize = ReadLE32(p + 12);
  header.LengthsCRC = ReadLE32(p + 16);
  header.TextsCRC = ReadLE32(p + 20);
}

// ---- header region ---------------------------------------------------------------

constexpr unsigned kHeaderRegionIDSize = 64;
inline constexpr char kHeaderRegionIDText[] = "Jox Installer Data (1.0.0)";
// The text followed by 38 zero bytes.
inline constexpr PaddedIdentifier<kHeaderRegionIDSize> HeaderRegionID(kHeaderRegionIDText);

// The first entry of the header region's first block: 33 strings, then a
// fixed part of 200 bytes (332 bytes as a record). An entry stores each
// string as a signed 32-bit length and its bytes, then its fixed part.
constexpr int kPackageHeaderStrings = 33;
constexpr int kPackageHeaderFixedSize = 200;
constexpr int kPackageHeaderRecordSize = kPackageHeaderStrings * 4 + kPackageHeaderFixedSize;
// Bit 0 of this fixed byte set: do not ask the start-up question.
constexpr int kSkipStartupPromptByte = 193;

struct PackageHeader {
  ByteString Strings[kPackageHeaderStrings];  // string 0 is the ApplicationName
  unsigned char Fixed[kPackageHeaderFixedSize] = {};

  const ByteString& ApplicationName() const { return Strings[0]; }
  bool SkipStartupPrompt() const { return (Fixed[kSkipStartupPromptByte] & 1) != 0; }
};
