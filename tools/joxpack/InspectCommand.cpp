// joxpack inspect on the command line (InspectCommand.h).
#include "InspectCommand.h"

#include "CommandOptions.h"
#include "HostSystem.h"
#include "Inspect.h"
#include "Reports.h"

namespace joxpack {

const char kInspectHelp[] =
    "usage: joxpack inspect [options] PACKAGE...\n"
    "\n"
    "  --json                  one JSON object per package (an array for several)\n"
    "  --codepage N            read the texts and the name in code page N (default 1252)\n"
    "  --known-loaders FILE    the list of known loader builds (default: known-loaders.txt\n"
    "                          of this installation)\n"
    "  --strict                fail on a loader build that is not known (status 5)\n"
    "  -h, --help              this help\n"
    "\n"
    "Exit status: 0 every package accepted, 1 one would not run (the system would not\n"
    "load its loader, the loader would refuse it, or the engine would not find its data),\n"
    "2 bad usage, 3 accepted but a signature is cut short, 4 a file cannot be opened,\n"
    "5 --strict and a loader build that is not known\n"
    "(with several packages: 4 before 1 before 5 before 3).\n";

namespace {

std::string OpenFailure(const InspectReport& report) {
  // The numbers are Windows error codes, kept from GetLastError when the open failed. Code 5,
  // access denied, also comes from opening a directory as a file, so the path is looked at again
  // to tell the two apart.
  switch (report.openError) {
    case 2: return "no such file";
    case 3: return "no such directory";
    case 5:
      if (IsDirectory(report.path)) return "it is a directory";
      return "permission denied";
    default: return "system error " + std::to_string(report.openError);
  }
}

// The packages, each inspected and reported in turn; the exit status: 4
// before 1 before 3.
int InspectEach(const std::vector<std::string>& packages, const KnownLoaders& known, int codePage, bool json,
                bool strict, bool codePageGiven, std::ostream& out, std::ostream& err) {
  const bool several = packages.size() > 1;
  bool cannotOpen = false, refused = false, signatureCut = false, strictFailed = false;
  if (json && several) out << "[\n";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    InspectReport report = Inspect(packages[i], known, codePage);
    report.strict = strict;
    report.codePageGiven = codePageGiven;
    int s = InspectStatus(report);
    strictFailed |= s == kInspectStrictFailed;
    if (s == kInspectStrictFailed)
      for (const std::string& warning : InspectWarnings(report))
        err << "joxpack: error: " << packages[i] << ": " << warning << " (--strict)\n";
    cannotOpen |= s == kInspectCannotOpen;
    refused |= s == kInspectRefused;
    signatureCut |= s == kInspectSignatureCut;
    if (!report.opened) err << "joxpack: " << packages[i] << ": cannot open: " << OpenFailure(report) << "\n";
    if (json) {
      out << FormatJson(report);
      if (several) out << (i + 1 < packages.size() ? ",\n" : "");
    } else if (report.opened) {
      out << (i ? "\n" : "") << FormatText(report);
    }
  }
  if (json && several) out << "]\n";
  if (cannotOpen) return kInspectCannotOpen;
  if (refused) return kInspectRefused;
  if (strictFailed) return kInspectStrictFailed;
  return signatureCut ? kInspectSignatureCut : kInspectAccepted;
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kInspectHelp;
    return 0;
  }
  Options o("inspect", err);
  o.JsonTo(out);
  if (Problem problem =
          o.Parse(args, {{"--json", false}, {"--strict", false}, {"--known-loaders", true}, {"--codepage", true}}, {}))
    return o.Refuse(problem);
  if (o.operands.empty()) return o.Refuse(BadUsage("inspect needs a package"));
  int codePage = kDefaultCodePage;
  if (Problem problem = CodePageProblem(o, codePage)) return o.Refuse(problem);
  KnownLoaders known;
  if (Problem problem = TakeKnownLoaders(o, MissingList::Warn, known, err)) return problem.ExitStatus();
  return InspectEach(o.operands, known, codePage, o.Has("--json"), o.Has("--strict"), o.Has("--codepage"), out, err);
}

}  // namespace joxpack
