// joxpack build on the command line (BuildCommand.h).
#include "BuildCommand.h"

#include <chrono>
#include <cstdio>
#include <map>

#include "Build.h"
#include "CodePage.h"
#include "CommandOptions.h"
#include "Spelling.h"
#include "Terminal.h"

namespace joxpack {

namespace {

// The help's lines of an option: its description from the 24th column,
// wrapped within 86.
std::string HelpEntry(const std::string& option, const std::string& description) {
  constexpr std::size_t kColumn = 23, kWidth = 86;
  std::string text = "  " + option, line;
  text += std::string(kColumn > text.size() ? kColumn - text.size() : 1, ' ');
  std::size_t length = text.size();
  for (std::size_t pos = 0; pos < description.size();) {
    std::size_t end = description.find(' ', pos);
    if (end == std::string::npos) end = description.size();
    const std::string word = description.substr(pos, end - pos);
    if (length > kColumn && length + 1 + word.size() > kWidth) {
      text += "\n" + std::string(kColumn, ' ');
      length = kColumn;
    }
    if (length > kColumn) {
      text += ' ';
      ++length;
    }
    text += word;
    length += word.size();
    pos = end + 1;
  }
  return text + "\n";
}

const char kBuildHelpHead[] =
    "usage: joxpack build --loader FILE --engine FILE --messages FILE --name NAME -o OUTPUT [options]\n"
    "\n"
    "  --loader FILE        the bare setup loader (SetupLdr.exe)\n"
    "  --engine FILE        the setup engine, uncompressed\n"
    "  --messages FILE      the messages file (UTF-8)\n";
const char kBuildHelpTail[] =
    "  --name NAME          the product's name, shown in the start-up question\n"
    "  -o, --output FILE    the package to write; - for standard output\n"
    "  --skip-question      the loader does not ask the start-up question\n"
    "  --data FILE          the installation's file data, placed after the loader\n"
    "  --header-extra FILE  bytes the engine reads after the package header\n"
    "  --level N            zlib level 0 to 9 (default 9)\n"
    "  --stored             blocks stored, the engine deflated at level 0\n"
    "  --allow-engine       build even if the engine is empty, no PE or for another machine\n"
    "  --strict             fail on any warning, before anything is written (exit status 3)\n"
    "  --json               print what was built as JSON: sizes, offsets, SHA-256, loader build\n"
    "  --known-loaders FILE\n"
    "                       with --json: the list of known loader builds (default:\n"
    "                       known-loaders.txt of this installation)\n"
    "  -q, --quiet          print errors only\n"
    "  -v, --verbose        print one more line: the inputs, compression and time taken\n"
    "  -h, --help           this help\n"
    "\n"
    "Options take their value as the next argument or after \"=\"; \"--\" ends the options.\n"
    "With --json the JSON is all that goes to standard output; the other lines go to standard error.\n"
    "When nothing is built, the JSON says why: {\"built\": false, \"status\", \"error\" (a list of lines),\n"
    "\"strict\", \"warnings\"}; bad usage gives {\"built\": false, \"status\": 2, \"error\"}.\n"
    "Exit status: 0 built, 1 failed, 2 bad usage, 3 a warning under --strict.\n";

}  // namespace

std::string BuildHelp() {
  // The code pages from their table (CodePage.h); tests and the man page
  // read them back from here.
  return kBuildHelpHead +
         HelpEntry("--codepage N", "the code page the texts and the name are stored in; overrides the messages "
                                   "file's \"codepage = N\" (default " + std::to_string(kDefaultCodePage) +
                                       "; also " + SupportedCodePagesText(", ") + ")") +
         kBuildHelpTail;
}

namespace {

using Clock = std::chrono::steady_clock;

Problem ParseBuildCall(const std::vector<std::string>& args, Options& o) {
  const std::map<std::string, bool> known = {
      {"--loader", true},        {"--engine", true}, {"--messages", true}, {"--name", true},
      {"--data", true},          {"--header-extra", true}, {"--output", true}, {"--level", true},
      {"--skip-question", false}, {"--stored", false}, {"--allow-engine", false}, {"--quiet", false},
      {"--verbose", false},      {"--strict", false}, {"--json", false}, {"--known-loaders", true},
      {"--codepage", true}};
  return o.Parse(args, known, {{"-o", "--output"}, {"-q", "--quiet"}, {"-v", "--verbose"}});
}

// The options build needs and those that exclude each other: bad usage as
// a problem.
Problem CombinationProblem(const Options& o, const BuildOptions& options) {
  if (options.stored && o.Has("--level")) return BadUsage("--stored and --level exclude each other");
  if (o.Has("--quiet") && o.Has("--verbose")) return BadUsage("--quiet and --verbose exclude each other");
  for (const char* option : {"--loader", "--engine", "--messages", "--name", "--output"})
    if (!o.Has(option))
      return BadUsage(std::string("build needs ") + (option == std::string("--output") ? "-o" : option));
  for (const char* option : {"--loader", "--engine", "--messages", "--output", "--data", "--header-extra",
                             "--known-loaders"})
    if (o.Has(option) && o.Get(option).empty()) return BadUsage(std::string(option) + " needs a file name");
  const bool json = o.Has("--json");
  if (json && o.Get("--output") == "-")
    return BadUsage("--json prints to standard output, where -o - would write the package");
  if (o.Has("--known-loaders") && !json) return BadUsage("--known-loaders goes with --json");
  return Problem();
}

// The options of the call taken into options (the list of known loaders
// aside); bad usage as a problem.
Problem TakeBuildOptions(const Options& o, BuildOptions& options) {
  if (!o.operands.empty()) return BadUsage("unexpected argument \"" + o.operands[0] + "\"");
  options.loaderPath = o.Get("--loader");
  options.enginePath = o.Get("--engine");
  options.messagesPath = o.Get("--messages");
  options.name = o.Get("--name");
  options.dataPath = o.Get("--data");
  options.headerExtraPath = o.Get("--header-extra");
  options.outputPath = o.Get("--output");
  options.skipQuestion = o.Has("--skip-question");
  options.stored = o.Has("--stored");
  options.allowEngine = o.Has("--allow-engine");
  if (o.Has("--level")) {
    const std::string level = o.Get("--level");
    if (level.size() != 1 || level[0] < '0' || level[0] > '9')
      return BadUsage("--level takes a number from 0 to 9, not \"" + level + "\"");
    options.level = level[0] - '0';
  }
  Problem problem = CodePageProblem(o, options.codePage);
  if (!problem) problem = CombinationProblem(o, options);
  options.strict = o.Has("--strict");
  options.describe = o.Has("--json");
  return problem;
}

// What build --json prints: what went where, with sizes and hashes.
std::string FormatBuildJson(const BuildOptions& options, const BuildResult& result) {
  const BuildReport& r = result.report;
  // Build writes the messages block, then the header region, then the
  // offset table.
  const OffsetTable& l = r.layout.Table;
  const std::uint32_t tableOffset = r.layout.Locator.TableOffset;
  std::string out = "{\n  \"built\": true,\n";
  out += "  \"package\": {\"path\": " + JsonString(options.outputPath) + ", \"size\": " + std::to_string(result.size) +
         ", \"sha256\": " + JsonOrNull(r.packageSha256) + "},\n";
  out += std::string("  \"accepted\": ") + (r.accepted ? "true" : "false") + ",\n";
  out += "  \"loader\": {\"path\": " + JsonString(options.loaderPath) + ", \"size\": " + std::to_string(r.loaderSize) +
         ", \"sha256\": " + JsonOrNull(r.loaderSha256) + ", \"knownLoaders\": " + JsonOrNull(r.knownLoadersPath) +
         ", \"knownBuild\": " + JsonOrNull(r.loaderBuild) + "},\n";
  out += "  \"engine\": {\"path\": " + JsonString(options.enginePath) + ", \"size\": " + std::to_string(r.engineSize) +
         ", \"sha256\": " + JsonOrNull(r.engineSha256) + ", \"adler32\": " + std::to_string(l.EngineAdler32) +
         ", \"offset\": " + std::to_string(l.EngineOffset) + ", \"storedSize\": " + std::to_string(l.EngineStoredSize) +
         "},\n";
  out += "  \"messages\": {\"path\": " + JsonString(options.messagesPath) + ", \"offset\": " +
         std::to_string(l.MessagesOffset) + ", \"size\": " + std::to_string(l.HeaderOffset - l.MessagesOffset) + "},\n";
  out += "  \"header\": {\"offset\": " + std::to_string(l.HeaderOffset) +
         ", \"size\": " + std::to_string(tableOffset - l.HeaderOffset) + ", \"name\": " + JsonString(options.name) +
         ", \"skipQuestion\": " + (options.skipQuestion ? "true" : "false") + "},\n";
  out += "  \"headerExtra\": {\"path\": " + JsonOrNull(options.headerExtraPath) + ", \"size\": " +
         std::to_string(r.headerExtraSize) + ", \"sha256\": " + JsonOrNull(r.headerExtraSha256) + "},\n";
  out += "  \"data\": {\"path\": " + JsonOrNull(options.dataPath) + ", \"offset\": " + std::to_string(l.DataOffset) +
         ", \"size\": " + std::to_string(r.dataSize) + ", \"sha256\": " + JsonOrNull(r.dataSha256) + "},\n";
  out += "  \"offsetTable\": {\"offset\": " + std::to_string(tableOffset) + ", " + OffsetTableJsonFields(l) + "},\n";
  out += std::string("  \"compression\": {\"stored\": ") + (options.stored ? "true" : "false") +
         ", \"level\": " + std::to_string(options.stored ? 0 : options.level) + "},\n";
  out += "  \"codePage\": " + std::to_string(r.codePage) + ",\n";
  out += "  \"warnings\": [";
  for (std::size_t i = 0; i < result.warnings.size(); ++i) out += (i ? ", " : "") + JsonString(result.warnings[i]);
  out += "]\n}\n";
  return out;
}

// What build --json prints when nothing was built: why.
std::string FormatFailedBuildJson(const BuildResult& result) {
  // The problem as its lines, one an entry; under --strict the warnings
  // are the failure.
  std::string out = "{\n  \"built\": false,\n  \"status\": " + std::to_string(result.problem.ExitStatus()) +
                    ",\n  \"error\": [";
  if (!result.failedOnWarnings) {
    const std::vector<std::string> lines = result.problem.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + JsonString(lines[i]);
  }
  out += "],\n  \"strict\": " + std::string(result.failedOnWarnings ? "true" : "false") + ",\n  \"warnings\": [";
  for (std::size_t i = 0; i < result.warnings.size(); ++i) out += (i ? ", " : "") + JsonString(result.warnings[i]);
  return out + "]\n}\n";
}

// The line of --verbose: the inputs, the compression and the time taken.
std::string VerboseLine(const BuildOptions& options, Clock::time_point started) {
  // The clock is a steady one, so setting the system time during a build does not distort the
  // figure.
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  char text[64];
  (void)std::snprintf(text, sizeof text, "%.2f s", seconds);
  return "joxpack: loader " + options.loaderPath + ", engine " + options.enginePath + ", messages " +
         options.messagesPath + (options.dataPath.empty() ? "" : ", data " + options.dataPath) +
         (options.stored ? ", stored" : ", level " + std::to_string(options.level)) + ", " + text + "\n";
}

// What build prints once it has run; its exit status.
int ReportBuild(const Options& o, const BuildOptions& options, const BuildResult& result, Clock::time_point started,
                std::ostream& out, std::ostream& err) {
  const bool json = options.describe, quiet = o.Has("--quiet");
  if (result.failedOnWarnings) {
    for (const std::string& warning : result.warnings) err << "joxpack: error: " << warning << " (--strict)\n";
    if (json) out << FormatFailedBuildJson(result);
    return result.problem.ExitStatus();
  }
  if (!quiet)
    for (const std::string& warning : result.warnings) err << "joxpack: warning: " << warning << "\n";
  if (result.problem) {
    PrintError(err, result.problem);
    if (json) out << FormatFailedBuildJson(result);
    return result.problem.ExitStatus();
  }
  // The result line; with the package or the JSON on standard output it
  // goes to err.
  if (json) out << FormatBuildJson(options, result);
  std::ostream& report = options.outputPath == "-" || json ? err : out;
  if (o.Has("--verbose")) report << VerboseLine(options, started);
  if (!quiet)
    report << "joxpack: wrote " << (options.outputPath == "-" ? "standard output" : options.outputPath) << " ("
           << result.size << " bytes)\n";
  return 0;
}

}  // namespace

int RunBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << BuildHelp();
    return 0;
  }
  Options o("build", err);
  o.JsonTo(out);
  if (Problem problem = ParseBuildCall(args, o)) return o.Refuse(problem);
  BuildOptions options;
  if (Problem problem = TakeBuildOptions(o, options)) return o.Refuse(problem);
  // Only --json looks the loader build up (--known-loaders goes with it).
  // Without a list its JSON says so ("knownLoaders": null): no warning of the
  // build.
  if (options.describe)
    if (Problem problem = TakeKnownLoaders(o, MissingList::Quiet, options.knownLoaders, err))
      return problem.ExitStatus();
  const Clock::time_point started = Clock::now();
  BuildResult result;
  {
    const std::unique_ptr<ProgressLine> progress =
        ProgressOnTerminal(o.Has("--quiet"), err, options.progress);
    result = Build(options);
  }
  return ReportBuild(o, options, result, started, out, err);
}

}  // namespace joxpack
