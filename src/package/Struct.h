// The package's records and identifiers.
//
// A package file is the loader's executable image followed by its regions:
// data, engine, messages, header, and last the offset table. The 12-byte
// locator in the reserved words of the DOS header (file offset 48) points at
// the offset table, which points at everything else. All integers are
// little-endian.
#pragma once

#include <cstdint>

#include "common/ByteString.h"

constexpr std::int32_t kPackageLocatorOffset = 48;

// "Oxel", read as one little-endian 32-bit value.
constexpr std::uint32_t kPackageLocatorMagic = 0x6C65784Fu;

struct PackageLocator {
  std::uint32_t Magic;
  std::uint32_t TableOffset;
  std::uint32_t NotTableOffset;
};
static_assert(sizeof(PackageLocator) == 12, "PackageLocator is 12 bytes on disk");

constexpr unsigned kOffsetTableIDSize = 12;
// "rDlPtS02" followed by 87 65 56 78.
extern const unsigned char OffsetTableID[kOffsetTableIDSize];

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

constexpr unsigned kHeaderRegionIDSize = 64;
// "Jox Installer Data (1.0.0)" followed by 38 zero bytes.
extern const unsigned char HeaderRegionID[kHeaderRegionIDSize];

// The first entry of the header region's first block: 33 strings, then a
// fixed part of 200 bytes (332 bytes as a record).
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
