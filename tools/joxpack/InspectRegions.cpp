// What lies where in a package (InspectRegions.h).
#include "InspectRegions.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "OutOfMemory.h"
#include "Pe.h"
#include "Spelling.h"
#include "common/Owner.h"
#include "package/BlockReader.h"
#include "package/Format.h"

namespace joxpack {

bool ReadAt(File& file, std::uint64_t offset, void* buffer, std::uint32_t count) {
  if (offset > 0x7FFFFFFFu) return false;
  return file.ReadAt(static_cast<std::int32_t>(offset), buffer, count) == count;
}

namespace {

// The block at offset, opened with the loader's block reader: its kind and
// length in the file.
std::string DescribeBlock(File& file, std::uint32_t offset) {
  if (offset > 0x7FFFFFFFu) return "no block: the offset lies beyond 2 GiB";
  bool opened = false;
  bool compressed = false;
  std::uint64_t stored = 0;
  bool outOfMemory = RanOutOfMemory([&] {
    HeapObject<BlockReader> reader;
    if (reader->Open(file, static_cast<std::int32_t>(offset))) return;
    opened = true;
    compressed = reader->Compressed();
    stored = reader->StoredSize();
  });
  if (outOfMemory || !opened) return "no valid block header";
  return std::string(compressed ? "a compressed" : "a stored") + " block of " + std::to_string(stored) + " bytes (" +
         std::to_string(BlockLength(stored)) + " with its header and chunk CRCs)";
}

}  // namespace

std::uint64_t BlockSpan(File& file, std::uint32_t offset) {
  if (offset > 0x7FFFFFFFu) return 0;
  std::uint64_t length = 0;
  bool outOfMemory = RanOutOfMemory([&] {
    HeapObject<BlockReader> reader;
    if (!reader->Open(file, static_cast<std::int32_t>(offset))) length = BlockLength(reader->StoredSize());
  });
  return outOfMemory ? 0 : length;
}

void DescribeRegions(InspectReport& r, File& file) {
  const OffsetTable& table = r.layout.Table;
  struct Start {
    const char* name;
    std::uint32_t offset;
  };
  Start starts[] = {{"data", table.DataOffset},
                    {"engine", table.EngineOffset},
                    {"messages", table.MessagesOffset},
                    {"header", table.HeaderOffset}};
  // Each region runs to the next one that starts after it (the usual order
  // breaks ties) or to the offset table.
  std::stable_sort(std::begin(starts), std::end(starts),
                   [](const Start& a, const Start& b) { return a.offset < b.offset; });
  for (std::size_t i = 0; i < 4; ++i) {
    RegionInfo region;
    region.name = starts[i].name;
    region.offset = starts[i].offset;
    std::uint32_t end = i + 1 < 4 ? starts[i + 1].offset : r.layout.Locator.TableOffset;
    if (end < region.offset) end = std::max(region.offset, table.TotalSize);
    region.extent = end - region.offset;
    region.withinFile = r.fileSize >= 0 &&
                        std::uint64_t{region.offset} + region.extent <= static_cast<std::uint64_t>(r.fileSize);
    if (region.name == "data") {
      unsigned char head[kDataRegionMarkerSize] = {};
      if (region.extent == 0)
        region.detail = "empty";
      else if (region.extent >= kDataRegionMarkerSize && ReadAt(file, region.offset, head, kDataRegionMarkerSize) &&
               std::memcmp(head, DataRegionMarker, kDataRegionMarkerSize) == 0)
        region.detail = "the engine's file data (starts with \"zlb\" 0x1A)";
      else
        region.detail = "the engine's file data";
    } else if (region.name == "engine") {
      region.detail = "zlib stream of " + std::to_string(table.EngineStoredSize) + " bytes, " +
                      std::to_string(table.EngineSize) + " bytes inflated";
    } else if (region.name == "messages") {
      region.detail = DescribeBlock(file, region.offset);
    } else {
      region.detail = "64-byte identifier, then " + DescribeBlock(file, region.offset + kHeaderRegionIDSize);
    }
    r.regions.push_back(region);
  }
  std::sort(r.regions.begin(), r.regions.end(),
            [&](const RegionInfo& a, const RegionInfo& b) { return a.offset < b.offset; });
}

void DescribeSignature(InspectReport& r, File& file) {
  pe::Headers headers = pe::ReadHeaders([&file](std::uint64_t offset, void* buffer, std::uint32_t count) {
    return ReadAt(file, offset, buffer, count);
  });
  // The optional header's magic must be there too: the inspector reads the
  // signature and the file header with it.
  if (!headers.signature || !headers.optionalMagicRead) return;
  r.peFound = true;
  r.peOffset = headers.peOffset;
  if (!headers.certificateEntry) return;
  r.certificateOffset = headers.certificateOffset;
  r.certificateSize = headers.certificateSize;
  r.certificateDirectory = headers.Signed();
  bool afterTotalSize =
      r.certificateDirectory && r.tableRead && r.certificateOffset >= r.layout.Table.TotalSize && r.fileSize >= 0;
  std::uint64_t end = std::uint64_t{r.certificateOffset} + r.certificateSize;
  r.certificateAfterTotalSize = afterTotalSize && end <= static_cast<std::uint64_t>(r.fileSize);
  if (r.certificateAfterTotalSize) r.bytesAfterCertificate = static_cast<std::uint64_t>(r.fileSize) - end;
  r.signatureCutShort = afterTotalSize && end > static_cast<std::uint64_t>(r.fileSize);
  if (r.signatureCutShort) r.signatureMissingBytes = end - static_cast<std::uint64_t>(r.fileSize);
}

pe::ImageCheck CheckLoaderImage(const InspectReport& r, File& file) {
  // A file of 2 GiB or more reads as far as the loader's reads go.
  const std::uint64_t size = r.fileSize < 0 ? 0x7FFFFFFFu : static_cast<std::uint64_t>(r.fileSize);
  return pe::CheckImage(
      [&file](std::uint64_t offset, void* buffer, std::uint32_t count) {
        return ReadAt(file, offset, buffer, count);
      },
      size);
}

void IdentifyLoader(InspectReport& r, File& file, const KnownLoaders& known) {
  const std::uint64_t end = r.imageEnd;
  if (!r.imageLoadable || end < kPackageLocatorEnd || end > (16u << 20)) return;
  std::string image(static_cast<std::size_t>(end), '\0');
  if (!ReadAt(file, 0, &image[0], static_cast<std::uint32_t>(end))) return;
  r.loaderSha256 = LoaderHash(std::move(image));
  r.knownLoadersPath = known.path;
  if (!known.path.empty()) r.loaderBuild = KnownLabel(known.text, r.loaderSha256);
}

}  // namespace joxpack
