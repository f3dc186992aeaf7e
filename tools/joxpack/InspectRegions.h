// What lies where in a package, for inspect's report: its regions, the
// signature after it, and the loader image before it.
#pragma once

#include "InspectReport.h"
#include "KnownLoaders.h"
#include "Pe.h"
#include "common/Files.h"

namespace joxpack {

// Reads count bytes at offset of the package file, which the loader's file
// reads only below 2 GiB; false when fewer arrive.
bool ReadAt(File& file, std::uint64_t offset, void* buffer, std::uint32_t count);
// The bytes of the block at offset, with its header and chunk CRCs; 0 when
// no block opens there.
std::uint64_t BlockSpan(File& file, std::uint32_t offset);
// The four regions in the order they lie, each up to the next one or the
// offset table, and what each holds.
void DescribeRegions(InspectReport& r, File& file);
// The PE header and its certificate directory.
void DescribeSignature(InspectReport& r, File& file);
// Whether the system would load the loader's image (pe::CheckImage), and
// where its bytes end.
pe::ImageCheck CheckLoaderImage(const InspectReport& r, File& file);
// The loader's image, up to where its PE headers say it ends: its hash, and
// the label the list of known loaders gives it.
void IdentifyLoader(InspectReport& r, File& file, const KnownLoaders& known);

}  // namespace joxpack
