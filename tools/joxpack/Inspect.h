// joxpack inspect: a package read the way the loader reads it, through the
// system seam with the loader's own readers, so what it reports is what the
// loader would do. Build and extract read packages with it too.
#pragma once

#include <string>

#include "CodePage.h"
#include "InspectReport.h"
#include "KnownLoaders.h"

namespace joxpack {

// Reads the package the way the loader would and reports every step; a file
// that cannot be opened is reported as that alone. knownLoaders: the list
// the loader build is looked up in.
// The texts and the name are read in codePage; the loader's own texts
// (before the message table is loaded) are always Windows-1252.
InspectReport Inspect(const std::string& path, const KnownLoaders& knownLoaders = KnownLoaders(),
                      int codePage = kDefaultCodePage);

}  // namespace joxpack
