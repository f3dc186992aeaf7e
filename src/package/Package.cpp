/*
 * Checks a package's locator and offset table, reads its header region, and turns the results into
 * verdicts. ReadPackageTables goes first, because the table it fills holds the region offsets. The
 * Judge functions do no reading; they only rank results the caller already has.
 */
#include "package/Package.h"

#include <cstring>

#include "common/Owner.h"
#include "package/BlockReader.h"
#include "package/Entries.h"

namespace {

// Whether a file of fileSize bytes reaches offset end.
bool FileReaches(std::int32_t fileSize, std::uint64_t end) {
  // The sign test must come first: a size of -1 cast to 64 bits would exceed every end.
  return fileSize >= 0 && end <= static_cast<std::uint64_t>(fileSize);
}

}  // namespace

PackageCheck ReadPackageTables(File& file, PackageLocator& locator, OffsetTable& table) {
  std::int32_t fileSize = file.Size();
  file.ReadAt(kPackageLocatorOffset, &locator, sizeof locator);
  if (locator.Magic != kPackageLocatorMagic) return PackageCheck::LocatorMagic;
  if (locator.NotTableOffset != ~locator.TableOffset) return PackageCheck::LocatorComplement;
  // Added in 64 bits: in 32 bits, 0xFFFFFFF0 + 44 would wrap to 28 and pass. Passing also keeps
  // the cast below from going negative.
  if (!FileReaches(fileSize, std::uint64_t{locator.TableOffset} + sizeof(OffsetTable)))
    return PackageCheck::TableBeyondFile;

  file.ReadAt(static_cast<std::int32_t>(locator.TableOffset), &table, sizeof table);
  if (std::memcmp(table.ID, OffsetTableID, kOffsetTableIDSize) != 0) return PackageCheck::TableID;
  if (!FileReaches(fileSize, table.TotalSize)) return PackageCheck::FileTooShort;
  return PackageCheck::Accepted;
}

bool ReadHeaderRegionID(File& file, std::int32_t headerOffset, unsigned char (&id)[kHeaderRegionIDSize]) {
  file.ReadAt(headerOffset, id, kHeaderRegionIDSize);
  return MatchesIdentifier(id, kHeaderRegionIDSize, kHeaderRegionIDText);
}

RegionCheck JudgeHeaderRegion(bool idMatches, const Error& entryError) {
  if (!idMatches) return RegionCheck::HeaderID;
  if (entryError.Kind() == ErrorKind::EZlibDataError) return RegionCheck::Damaged;
  return entryError ? RegionCheck::Failed : RegionCheck::Accepted;
}

RegionCheck JudgeEngine(const Error& error, bool complete, std::uint32_t adler, const OffsetTable& table) {
  if (error.Kind() == ErrorKind::EZlibDataError) return RegionCheck::Damaged;
  if (error) return RegionCheck::Failed;
  // An unfinished stream leaves adler unset, so this precedes the checksum.
  if (!complete) return RegionCheck::TooLong;
  if (adler != table.EngineAdler32) return RegionCheck::Checksum;
  return RegionCheck::Accepted;
}

Error ReadPackageHeaderEntry(File& file, std::int32_t blockOffset, PackageHeader& header) {
  HeapObject<BlockReader> reader;
  RETURN_IF_ERROR(reader->Open(file, blockOffset));
  // Strings are stored one by one, so a failure can leave header partly filled.
  return ReadEntry(*reader, header.Strings, kPackageHeaderStrings, header.Fixed, kPackageHeaderRecordSize);
}
