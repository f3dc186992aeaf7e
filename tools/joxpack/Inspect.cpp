// joxpack inspect (Inspect.h): a package read step by step with the
// loader's own readers (InspectSteps.h), stopping where the loader would
// stop.
#include "Inspect.h"

#include "InspectSteps.h"
#include "common/ByteString.h"
#include "OutOfMemory.h"
#include "common/Files.h"
#include "common/Memory.h"
#include "common/Owner.h"
#include "messages/Msgs.h"
#include "package/Package.h"

namespace joxpack {

namespace {

// An inspection that ran out of memory: the loader would show it at the
// first step not reached.
void RanOut(InspectReport& r, Checks& checks) {
  for (CheckResult& c : r.checks)
    if (c.outcome == Outcome::NotReached) {
      checks.Fail(c.check, "not checked", Shown(r, kOutOfMemoryText));
      break;
    }
  r.accepted = false;
}

}  // namespace

InspectReport Inspect(const std::string& path, const KnownLoaders& knownLoaders, int codePage) {
  InspectReport r;
  r.path = path;
  r.codePage = codePage;
  Checks checks(r);
  // The message table is freed whichever way the inspection ends.
  ScopeExit freeTable([] { FreeMessageTable(); });
  OutOfMemoryScope outOfMemory(ThrowOutOfMemory);
  bool ranOut = RanOutOfMemory([&] {
    ByteString bytePath(path.data(), path.size());
    File file;
    r.opened = file.Open(bytePath, kPackageAccess, kPackageShare);
    if (!r.opened) {
      // Nothing to say about what the loader would do with it.
      r.openError = win::GetLastError();
      return;
    }
    r.fileSize = file.Size();
    Inspection(r, file, checks, nullptr).Run(knownLoaders);
  });
  if (ranOut) RanOut(r, checks);
  return r;
}

void InspectFile(InspectReport& r, File& file, const KnownLoaders& knownLoaders, InspectionTap* tap) {
  Checks checks(r);
  r.opened = true;
  OutOfMemoryScope outOfMemory(ThrowOutOfMemory);
  bool ranOut = RanOutOfMemory([&] {
    r.fileSize = file.Size();
    Inspection(r, file, checks, tap).Run(knownLoaders);
  });
  if (ranOut) RanOut(r, checks);
}

}  // namespace joxpack
