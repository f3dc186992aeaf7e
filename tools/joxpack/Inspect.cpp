// joxpack inspect (Inspect.h): a package read step by step with the
// loader's own readers (InspectSteps.h), stopping where the loader would
// stop.
#include "Inspect.h"

#include "InspectSteps.h"
#include "OutOfMemory.h"
#include "common/Files.h"
#include "common/Memory.h"
#include "common/Owner.h"
#include "messages/Msgs.h"
#include "package/Package.h"

namespace joxpack {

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
    Inspection(r, file, checks).Run(knownLoaders);
  });
  if (ranOut) {
    // The loader would show it as it is.
    for (CheckResult& c : r.checks)
      if (c.outcome == Outcome::NotReached) {
        checks.Fail(c.check, "not checked", Shown(r, kOutOfMemoryText));
        break;
      }
    r.accepted = false;
  }
  return r;
}

}  // namespace joxpack
