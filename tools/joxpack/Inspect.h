// joxpack inspect: a package read the way the loader reads it, through the
// system seam with the loader's own readers, so what it reports is what the
// loader would do. Build and extract read packages with it too.
#pragma once

#include <cstdint>
#include <string>

#include "CodePage.h"
#include "InspectReport.h"
#include "KnownLoaders.h"
#include "common/Files.h"
#include "package/Package.h"

namespace joxpack {

// Reads the package the way the loader would and reports every step; a file
// that cannot be opened is reported as that alone. knownLoaders: the list
// the loader build is looked up in.
// The texts and the name are read in codePage; the loader's own texts
// (before the message table is loaded) are always Windows-1252.
InspectReport Inspect(const std::string& path, const KnownLoaders& knownLoaders = KnownLoaders(),
                      int codePage = kDefaultCodePage);

// What an inspection hands on as it reads, for a reader that wants the
// package's parts without reading them again (extract writes the engine
// while the loader's inflater checks it).
class InspectionTap {
 public:
  virtual ~InspectionTap() = default;
  // Every check before the engine has passed: the report has the regions,
  // header is the package header entry as the loader read it.
  virtual void BeforeEngine(const InspectReport& report, const PackageHeader& header) = 0;
  // The engine's bytes in order, as they are inflated, up to EngineSize;
  // the inspection judges them once the stream ends.
  virtual void Engine(const void* bytes, std::uint32_t count) = 0;
};

// Inspect on a package file already open (r.path, r.codePage set): the same
// steps, each part handed to tap (if any) as it is read. The message table
// stays loaded when the checks reach it: the caller frees it
// (FreeMessageTable).
void InspectFile(InspectReport& r, File& file, const KnownLoaders& knownLoaders, InspectionTap* tap);

}  // namespace joxpack
