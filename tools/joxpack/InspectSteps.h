// The loader's steps as inspect takes them: the loader's own list of them
// (SetupLdr/LoaderSteps.h), with the loader's own readers, each check
// recorded as it passes or fails.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Inspect.h"
#include "InspectReport.h"
#include "KnownLoaders.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "package/Format.h"
#include "package/Package.h"

namespace joxpack {

// What the loader's error box shows for a text of the loader in its bytes
// (the package's code page once the message table is loaded), period and
// all, in UTF-8.
std::string Shown(const InspectReport& r, const std::string& bytes);
std::string Shown(const InspectReport& r, const char* bytes);

// Fills in the checks in order.
class Checks {
 public:
  explicit Checks(InspectReport& report) : report_(report) {
    for (int i = 0; i < kCheckCount; ++i) report_.checks.push_back({static_cast<Check>(i), Outcome::NotReached, {}});
  }
  void Pass(Check check, std::string detail = std::string()) {
    CheckResult& c = report_.checks[static_cast<int>(check)];
    c.outcome = Outcome::Passed;
    c.detail = std::move(detail);
  }
  // Records the failure and what the loader would show for it.
  void Fail(Check check, std::string detail, std::string loaderText) {
    CheckResult& c = report_.checks[static_cast<int>(check)];
    c.outcome = Outcome::Failed;
    c.detail = std::move(detail);
    report_.refusal = std::string(CheckTitle(check)) + ": " + c.detail;
    report_.loaderText = std::move(loaderText);
  }

 private:
  InspectReport& report_;
};

// One inspection of an open file: the loader's steps in its order, each
// answering whether the loader would go on after it.
class Inspection {
 public:
  // tap: what the steps hand on as they read (none: nothing).
  Inspection(InspectReport& r, File& file, Checks& checks, InspectionTap* tap)
      : r_(r), file_(file), checks_(checks), tap_(tap) {}

  // Whether the system would load the loader's image, then the loader's
  // steps up to the first it would refuse the package at; the report's
  // regions, signature and loader build on the way.
  void Run(const KnownLoaders& knownLoaders);

  // The loader's steps (TakeLoaderSteps), each true when the run would go
  // on after it.
  static bool GoesOn(bool passed) { return passed; }
  bool PackageTables();
  bool MessageTable();
  // A package cannot pass or fail these: the system it runs on decides the
  // first (Win32s), the user the second.
  bool Platform() { return true; }
  bool StartupQuestion() { return true; }
  bool HeaderRegion();
  bool EngineExtraction();
  // The engine the loader starts reads its data from DataOffset: whether it
  // would find it there.
  bool EngineRun() { return CheckLayout(); }

 private:
  bool CheckImage();
  bool ReadTables();
  bool CheckTotalSize();
  bool CheckLayout();
  void FailEngineStream(RegionCheck verdict, const Error& engineError, std::uint64_t output);

  InspectReport& r_;
  File& file_;
  Checks& checks_;
  InspectionTap* tap_;
  PackageHeader header_;  // as ReadHeader read it
  PackageLocator locator_{};
  OffsetTable table_{};
  PackageCheck verdict_ = PackageCheck::Accepted;
  std::string sizeText_;  // the file's size in words
};

}  // namespace joxpack
