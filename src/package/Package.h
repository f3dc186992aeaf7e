// Accepting a package: the locator at offset 48 and the offset table it
// points at, checked in a fixed order that stops at the first failure; and
// the header region. The loader and the packaging tool's inspector share
// these readers.
//
// The package file is shared by every reader of it: each reads at offsets
// of its own (File::ReadAt), given to it or fixed by the format, so none can
// move another. The same holds for the block reader, the engine's
// FileSource and the message table.
#pragma once

#include "common/Errors.h"
#include "common/Files.h"
#include "package/Format.h"

enum class PackageCheck {
  Accepted,
  LocatorMagic,       // the locator does not start with "Oxel"
  LocatorComplement,  // NotTableOffset is not the complement of TableOffset
  TableBeyondFile,    // the file is shorter than TableOffset + 44
  TableID,            // the offset table's 12-byte identifier differs
  FileTooShort,       // the file is shorter than TotalSize
};

// How the package file is opened, by the loader and by whatever reads a
// package as it does: for reading, sharing only reading, so that nothing
// can change the file while it is open.
constexpr win::DWORD kPackageAccess = win::GENERIC_READ;
constexpr win::DWORD kPackageShare = win::FILE_SHARE_READ;

// Reads the locator (at offset 48) and the offset table (at the locator's
// TableOffset) into the given records (which the caller zero-fills, so that
// bytes a short read does not deliver fail the checks) and answers which
// check failed first. Sizes and offsets are 32-bit
// fields; a file of 2 GiB or more reads as a negative size and fails.
PackageCheck ReadPackageTables(File& file, PackageLocator& locator, OffsetTable& table);

// Reads the 64 bytes at headerOffset into id and compares them with
// HeaderRegionID.
bool ReadHeaderRegionID(File& file, std::int32_t headerOffset, unsigned char (&id)[kHeaderRegionIDSize]);

// Where the header region's block starts: right after its identifier.
inline std::int32_t HeaderBlockOffset(const OffsetTable& table) {
  return static_cast<std::int32_t>(table.HeaderOffset + kHeaderRegionIDSize);
}

// Reads the PackageHeader entry from the block at blockOffset and closes the
// block reader again, also when the read fails. Damaged or short data is
// EZlibDataError.
Error ReadPackageHeaderEntry(File& file, std::int32_t blockOffset, PackageHeader& header);

// The judgement on the header region and on the engine region, which the
// loader and the inspector both report from. Every kind but Accepted and
// Failed is a corrupt package.
enum class RegionCheck {
  Accepted,
  HeaderID,  // the header region's 64-byte identifier differs
  Damaged,   // block or stream data damaged or cut short (EZlibDataError)
  TooLong,   // the engine inflates to more than EngineSize
  Checksum,  // the engine's Adler-32 differs from the offset table's
  Failed,    // any other error (zlib's internal error, a failed write)
};

inline bool IsCorrupt(RegionCheck check) {
  return check != RegionCheck::Accepted && check != RegionCheck::Failed;
}

// The header region, from whether its identifier matched and what reading
// its entry gave.
RegionCheck JudgeHeaderRegion(bool idMatches, const Error& entryError);
// The engine region, from what inflating it gave (InflateStream): its
// error, whether the stream ended within EngineSize, and its Adler-32.
RegionCheck JudgeEngine(const Error& error, bool complete, std::uint32_t adler, const OffsetTable& table);
