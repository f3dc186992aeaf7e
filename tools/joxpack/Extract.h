// joxpack extract: a package's parts written back out as the files build
// takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Problem.h"

namespace joxpack {

// The files extract writes, under these names in its directory: what build
// takes as --engine, --messages, --header-extra and --data.
inline constexpr char kExtractEngine[] = "engine.exe";
inline constexpr char kExtractMessages[] = "messages.txt";
inline constexpr char kExtractHeaderExtra[] = "header-extra.bin";
inline constexpr char kExtractData[] = "data.bin";

struct ExtractOptions {
  std::string packagePath;
  std::string directory;  // where the files go; empty: the current directory
  bool force = false;     // replace files of the same names
  int codePage = kDefaultCodePage;  // the texts' and the name's
  // Called as the parts are written: bytes done of the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct ExtractedFile {
  std::string path;
  std::uint64_t size;
};

struct ExtractResult {
  Problem problem;  // none when extracted; else what went wrong (nothing was written)
  std::vector<std::string> warnings;  // what a package built again from the files would lack
  std::vector<ExtractedFile> files;   // engine, messages, header extra, data
  int texts = 0;                      // texts that are not empty
  std::string name;                   // the product's name, escaped as in the messages file
  bool skipQuestion = false;
  // The loader build the package carries, by its image's PE machine: "i686"
  // or "x86_64", the directory of the SetupLdr.exe that build --loader takes
  // to build it again.
  std::string loader;
};

// Writes the four files of a package the loader accepts. A package it would
// refuse is refused with inspect's reason; files of the same names are
// refused without force; an output that is the package is refused. Nothing
// is written unless everything is: each file goes through a temporary file
// beside it, and all four are moved into place at the end, each keeping
// what it replaces until the last is in place, so that a failure (or an
// interruption) on the way puts back every file placed before it. Only a
// target that is written through (a device, a FIFO) cannot be taken back:
// those take their bytes after the files. Streams: memory stays flat. For
// a package that build made, building again from the files with the same
// loader, name and options gives the same bytes.
ExtractResult Extract(const ExtractOptions& options);

}  // namespace joxpack
