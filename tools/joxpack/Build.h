// joxpack build: the loader, the engine, the texts and the product's header
// packed into one package file. Building reads and writes through joxpack's
// platform file (HostSystem.h: it needs file identities and an atomic move
// into place); with describe it reads the finished package back the way
// inspect does (Inspect.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KnownLoaders.h"
#include "Problem.h"
#include "package/Format.h"

namespace joxpack {

struct BuildOptions {
  std::string loaderPath;       // the loader executable
  std::string enginePath;       // the setup engine, uncompressed
  std::string messagesPath;     // the messages file
  std::string name;             // the product's name (UTF-8)
  int codePage = 0;             // the texts' and the name's code page; 0: the messages file's
  bool skipQuestion = false;    // do not ask the start-up question
  std::string dataPath;         // optional: the data region
  std::string headerExtraPath;  // optional: the engine's bytes after the package header
  bool stored = false;          // blocks stored and the engine deflated at level 0
  int level = 9;                // otherwise: compressed blocks at this level (0 to 9)
  bool allowEngine = false;     // an engine that is empty, no PE or for another machine: warn only
  bool strict = false;          // any warning fails the build before anything is written
  // Describe what was built (BuildResult::report): the inputs are hashed as
  // they are read, and the package is read back once it is in place, so it
  // must go to a file.
  bool describe = false;
  KnownLoaders knownLoaders;    // for describe: the list of known loader builds
  std::string outputPath;       // "-": standard output
  // Called as the inputs are read: bytes done of the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// What a build with describe wrote.
struct BuildReport {
  std::uint64_t loaderSize = 0, engineSize = 0, dataSize = 0, headerExtraSize = 0;
  std::string engineSha256, dataSha256, headerExtraSha256, packageSha256;
  // Where each region went: the locator and the offset table written.
  PackageLayout layout{};
  // The finished package as inspect reads it: whether the loader accepts
  // it, and the loader build (see InspectReport).
  bool accepted = false;
  std::string loaderSha256, knownLoadersPath, loaderBuild;
  // The code page the texts and the name were stored in, which the package
  // does not record (extract and inspect need it back, --codepage).
  int codePage = 0;
};

// The exit status of build --strict when there were warnings.
constexpr int kBuildWarnings = 3;

struct BuildResult {
  Problem problem;  // none when built; else what went wrong, naming the file (and line)
  std::vector<std::string> warnings;
  // strict: the warnings are the failure (the problem has no text and the
  // status kBuildWarnings).
  bool failedOnWarnings = false;
  std::uint64_t size = 0;
  BuildReport report;  // with describe
};

// Packs the inputs into outputPath (see HostSystem.h for where it goes). An
// output that is one of the inputs is refused before anything is read. A
// failed or interrupted build leaves nothing behind and an existing output
// as it was. The inputs are streamed: memory stays flat. The same inputs
// always give the same bytes.
BuildResult Build(const BuildOptions& options);

}  // namespace joxpack
