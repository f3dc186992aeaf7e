// What lies where in a package, for inspect's report: its regions, the
// signature after it, and the loader image before it.
#pragma once

#include "InspectReport.h"
#include "KnownLoaders.h"
#include "common/Files.h"

namespace joxpack {

// The four regions in the order they lie, each up to the next one or the
// offset table, and what each holds.
void DescribeRegions(InspectReport& r, File& file);
// The PE header and its certificate directory.
void DescribeSignature(InspectReport& r, File& file);
// The loader's image is everything before the first region: its hash, and
// the label the list of known loaders gives it.
void IdentifyLoader(InspectReport& r, File& file, const KnownLoaders& known);

}  // namespace joxpack
