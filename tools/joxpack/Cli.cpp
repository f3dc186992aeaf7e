// The command line of joxpack (Cli.h): the command named first runs.
#include "Cli.h"

#include "BuildCommand.h"
#include "CommandOptions.h"
#include "ExtractCommand.h"
#include "InspectCommand.h"

// The project's version (CMake's project(VERSION)).
#ifndef JOXPACK_VERSION
#error "JOXPACK_VERSION must be defined by the build"
#endif

namespace joxpack {

namespace {

const char kGeneralHelp[] =
    "usage: joxpack <command> [options]\n"
    "\n"
    "commands:\n"
    "  build      pack a loader, an engine and texts into a package\n"
    "  inspect    tell what the loader would do with packages\n"
    "  extract    write a package's engine, texts, header bytes and data back out\n"
    "  help CMD   the options of a command (also: joxpack CMD --help)\n"
    "\n"
    "  joxpack --version    the version\n"
    "\n"
    "Documentation: man joxpack, or docs/installer-authors.md (installed in\n"
    "share/jox-installer/docs, beside joxpack.exe in docs on Windows).\n";

}  // namespace

// Compares only the first argument here, so a --help or --version after a command name is left to
// that command. Requested help and the version go to out, while a missing or unknown command goes
// through Usage with err.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Must come first: args[0] below needs at least one argument.
  if (args.empty()) return Usage(err, BadUsage("no command"), nullptr);
  const std::string& command = args[0];
  // A bare "help" is taken here, so the "help" branch further down can read args[1] without a size
  // check.
  if (command == "--help" || command == "-h" || (command == "help" && args.size() == 1)) {
    out << kGeneralHelp;
    return 0;
  }
  if (command == "--version") {
    out << "joxpack " << JOXPACK_VERSION << "\n";
    return 0;
  }
  if (command == "help") {
    // The comma operator prints first and then yields 0 as the exit code. Words after the command
    // name are ignored: "help build x" prints the help of build.
    if (args[1] == "build") return out << BuildHelp(), 0;
    if (args[1] == "inspect") return out << kInspectHelp, 0;
    if (args[1] == "extract") return out << kExtractHelp, 0;
    return Usage(err, BadUsage("no help for \"" + args[1] + "\""), nullptr);
  }
  // The commands get args whole, with their own name still at args[0], and their result becomes
  // the exit code unchanged.
  if (command == "build") return RunBuild(args, out, err);
  if (command == "inspect") return RunInspect(args, out, err);
  if (command == "extract") return RunExtract(args, out, err);
  return Usage(err, BadUsage("unknown command \"" + command + "\""), nullptr);
}

}  // namespace joxpack
