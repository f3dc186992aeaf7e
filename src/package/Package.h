// Accepting a package: the locator at offset 48 and the offset table it
// points at, checked in a fixed order that stops at the first failure. The
// loader and the packaging tool's inspector share these checks.
#pragma once

#include "common/Errors.h"
#include "common/Files.h"
#include "package/Struct.h"

enum class PackageCheck {
  Accepted,
  LocatorMagic,       // the locator does not start with "Oxel"
  LocatorComplement,  // NotTableOffset is not the complement of TableOffset
  TableBeyondFile,    // the file is shorter than TableOffset + 44
  TableID,            // the offset table's 12-byte identifier differs
  FileTooShort,       // the file is shorter than TotalSize
};

// Reads the locator and the offset table into the given records (which the
// caller zero-fills, so that bytes a short read does not deliver fail the
// checks) and answers which check failed first. Sizes and offsets are 32-bit
// fields; a file of 2 GiB or more reads as a negative size and fails.
PackageCheck ReadPackageTables(File& file, PackageLocator& locator, OffsetTable& table);

// Reads the 64 bytes at HeaderOffset into id and compares them with
// HeaderRegionID; the file then stands where the header's first block begins.
bool ReadHeaderRegionID(File& file, const OffsetTable& table, unsigned char (&id)[kHeaderRegionIDSize]);

// Reads the PackageHeader entry from the block at the file's position (just
// after the header identifier) and closes the block reader again, also when
// the read fails. Damaged or short data is EZlibDataError.
Error ReadPackageHeaderEntry(File& file, PackageHeader& header);
