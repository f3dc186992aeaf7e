// joxpack extract on the command line (ExtractCommand.h).
#include "ExtractCommand.h"

#include <memory>

#include "CommandOptions.h"
#include "Extract.h"
#include "Terminal.h"

namespace joxpack {

// Takes the extract command from its argument list to an exit status. A request for help is
// answered first; otherwise the arguments are parsed and checked into an ExtractOptions, Extract
// does the work and its result is printed. Bad usage ends the run before Extract is called. The
// list of written files goes to out, warnings and errors go to err, and quiet holds back the
// warnings and the list but not an error.
const char kExtractHelp[] =
    "usage: joxpack extract [options] PACKAGE\n"
    "\n"
    "  -o, --output DIR     the directory to write into, made if missing (default: the current one)\n"
    "  --codepage N         read the texts and the name in code page N (default 1252);\n"
    "                       messages.txt names it, so build stores them the same way\n"
    "  --force              replace files of the same names\n"
    "  -q, --quiet          print errors only\n"
    "  -h, --help           this help\n"
    "\n"
    "Writes what build takes: engine.exe (--engine, inflated and checked), messages.txt\n"
    "(--messages), header-extra.bin (--header-extra) and data.bin (--data), all four or none.\n"
    "A package the loader would refuse is refused with the reason.\n"
    "Exit status: 0 extracted, 1 failed (nothing written), 2 bad usage.\n";

namespace {

// The call's options checked and taken into options; bad usage as a problem.
Problem TakeExtractOptions(const Options& o, ExtractOptions& options) {
  if (o.operands.empty()) return BadUsage("extract needs a package");
  if (o.operands.size() > 1) return BadUsage("extract takes one package, not also \"" + o.operands[1] + "\"");
  if (o.Has("--output") && o.Get("--output").empty()) return BadUsage("--output needs a directory name");
  if (o.Get("--output") == "-") return BadUsage("extract writes four files: -o names a directory, not standard output");
  options.packagePath = o.operands[0];
  options.directory = o.Get("--output");
  options.force = o.Has("--force");
  return CodePageProblem(o, options.codePage);
}

// What extract prints once it has run; its exit status.
int ReportExtract(const ExtractResult& result, bool quiet, std::ostream& out, std::ostream& err) {
  if (!quiet)
    for (const std::string& warning : result.warnings) err << "joxpack: warning: " << warning << "\n";
  if (result.problem) {
    err << "joxpack: error: " << result.problem.Text() << "\n";
    return result.problem.ExitStatus();
  }
  if (!quiet) {
    for (const ExtractedFile& file : result.files)
      out << "joxpack: wrote " << file.path << " (" << file.size << " bytes)\n";
    out << "joxpack: the package's name is \"" << result.name << "\" (build --name); it "
        << (result.skipQuestion ? "skips the start-up question (build --skip-question)" : "asks the start-up question")
        << "\n";
    out << "joxpack: its loader is the " << result.loader << " build (build --loader " << result.loader
        << "/SetupLdr.exe)\n";
  }
  return 0;
}

}  // namespace

int RunExtract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kExtractHelp;
    return 0;
  }
  Options o("extract", err);
  if (Problem problem = o.Parse(args, {{"--output", true}, {"--force", false}, {"--quiet", false}, {"--codepage", true}},
                                {{"-o", "--output"}, {"-q", "--quiet"}}))
    return o.Refuse(problem);
  ExtractOptions options;
  if (Problem problem = TakeExtractOptions(o, options)) return o.Refuse(problem);
  const bool quiet = o.Has("--quiet");
  ExtractResult result;
  {
    const std::unique_ptr<ProgressLine> progress = ProgressOnTerminal(quiet, err, options.progress);
    result = Extract(options);
  }
  return ReportExtract(result, quiet, out, err);
}

}  // namespace joxpack
