// The command line of joxpack.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "Build.h"
#include "Cli.h"
#include "Extract.h"
#include "Inspect.h"
#include "KnownLoaders.h"
#include "Platform.h"
#include "Reports.h"
#include "Spelling.h"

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

const char kBuildHelp[] =
    "usage: joxpack build --loader FILE --engine FILE --messages FILE --name NAME -o OUTPUT [options]\n"
    "\n"
    "  --loader FILE        the bare setup loader (SetupLdr.exe)\n"
    "  --engine FILE        the setup engine, uncompressed\n"
    "  --messages FILE      the messages file (UTF-8)\n"
    "  --codepage N         the code page the texts and the name are stored in; overrides\n"
    "                       the messages file's \"codepage = N\" (default 1252; also 874,\n"
    "                       932, 936, 949, 950, 1250 to 1258)\n"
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
    "When nothing is built, the JSON says why: {\"built\": false, \"error\", \"strict\", \"warnings\"}.\n"
    "Exit status: 0 built, 1 failed, 2 bad usage, 3 a warning under --strict.\n";

const char kInspectHelp[] =
    "usage: joxpack inspect [options] PACKAGE...\n"
    "\n"
    "  --json                  one JSON object per package (an array for several)\n"
    "  --codepage N            read the texts and the name in code page N (default 1252)\n"
    "  --known-loaders FILE    the list of known loader builds (default: known-loaders.txt\n"
    "                          of this installation)\n"
    "  -h, --help              this help\n"
    "\n"
    "Exit status: 0 every package accepted, 1 the loader would refuse one, 2 bad usage,\n"
    "3 accepted but a signature is cut short, 4 a file cannot be opened\n"
    "(with several packages: 4 before 1 before 3).\n";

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

int Usage(std::ostream& err, const std::string& problem, const char* help) {
  err << "joxpack: " << problem << "\n";
  if (help == kGeneralHelp) err << "Try \"joxpack --help\".\n";
  else
    err << "Try \"joxpack " << (help == kBuildHelp ? "build" : help == kExtractHelp ? "extract" : "inspect")
        << " --help\".\n";
  return 2;
}

// The options of one command, each given at most once.
class Options {
 public:
  Options(const char* help, std::ostream& err) : help_(help), err_(err) {}
  // Splits args (after the command) into options and operands. Options
  // with values are listed in valued; aliases map short spellings.
  bool Parse(const std::vector<std::string>& args, const std::map<std::string, bool>& known,
             const std::map<std::string, std::string>& aliases, int& status) {
    bool optionsEnd = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string a = args[i];
      if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
        operands.push_back(a);
        continue;
      }
      if (a == "--") {
        optionsEnd = true;
        continue;
      }
      std::string value;
      bool inlineValue = false;
      std::size_t equals = a.find('=');
      if (a.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        value = a.substr(equals + 1);
        a = a.substr(0, equals);
        inlineValue = true;
      }
      auto alias = aliases.find(a);
      std::string name = alias != aliases.end() ? alias->second : a;
      auto option = known.find(name);
      if (option == known.end()) {
        status = Usage(err_, "unknown option \"" + a + "\"", help_);
        return false;
      }
      if (values.count(name)) {
        status = Usage(err_, name + " is given twice", help_);
        return false;
      }
      if (option->second && !inlineValue) {
        if (i + 1 >= args.size()) {
          status = Usage(err_, name + " needs a value", help_);
          return false;
        }
        value = args[++i];
      } else if (!option->second && inlineValue) {
        status = Usage(err_, name + " takes no value", help_);
        return false;
      }
      values[name] = value;
    }
    return true;
  }
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }

  std::map<std::string, std::string> values;
  std::vector<std::string> operands;

 private:
  const char* help_;
  std::ostream& err_;
};

bool ParseCodePageOption(const std::string& value, int& codePage, std::ostream& err, const char* help,
                         int& status) {
  std::string problem;
  if (ParseCodePage(value, codePage, problem)) return true;
  status = Usage(err, "--codepage: " + problem, help);
  return false;
}

// An error of one line or several, each line as one.
void PrintError(std::ostream& err, const std::string& error) {
  for (std::size_t pos = 0; pos <= error.size();) {
    std::size_t end = error.find('\n', pos);
    if (end == std::string::npos) end = error.size();
    err << "joxpack: error: " << error.substr(pos, end - pos) << "\n";
    pos = end + 1;
  }
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

std::string Mib(std::uint64_t bytes) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Progress on a terminal: shown once a build has run for a second, at most
// five times a second, wiped at the end.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err), start_(Clock::now()), last_(start_) {}
  ~ProgressLine() {
    if (shown_) err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
  }
  void Update(std::uint64_t done, std::uint64_t total) {
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || std::chrono::duration<double>(now - last_).count() < 0.2 || total == 0) return;
    last_ = now;
    const double doneBytes = static_cast<double>(done), totalBytes = static_cast<double>(total);
    double rate = doneBytes / elapsed;
    char line[160];
    int n = std::snprintf(line, sizeof line, "joxpack: %3d%%  %s of %s  %s/s  %.0f s left",
                          int(100.0 * doneBytes / totalBytes), Mib(done).c_str(), Mib(total).c_str(),
                          Mib(static_cast<std::uint64_t>(rate)).c_str(),
                          rate > 0 ? (totalBytes - doneBytes) / rate : 0.0);
    width_ = std::max<std::size_t>(width_, static_cast<std::size_t>(n));
    err_ << "\r" << line << std::string(width_ - n, ' ') << std::flush;
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  Clock::time_point start_, last_;
  bool shown_ = false;
  std::size_t width_ = 0;
};

// What build --json prints: what went where, with sizes and hashes.
std::string FormatBuildJson(const BuildOptions& options, const BuildResult& result) {
  const BuildReport& r = result.report;
  // Build writes the messages block, then the header region, then the
  // offset table.
  const OffsetTable& l = r.layout.Table;
  const std::uint32_t tableOffset = r.layout.Locator.TableOffset;
  auto path = [](const std::string& p) { return p.empty() ? std::string("null") : JsonString(p); };
  auto sha = [](const std::string& h) { return h.empty() ? std::string("null") : JsonString(h); };
  std::string out = "{\n  \"built\": true,\n";
  out += "  \"package\": {\"path\": " + JsonString(options.outputPath) + ", \"size\": " + Num(result.size) +
         ", \"sha256\": " + sha(r.packageSha256) + "},\n";
  out += std::string("  \"accepted\": ") + (r.accepted ? "true" : "false") + ",\n";
  out += "  \"loader\": {\"path\": " + JsonString(options.loaderPath) + ", \"size\": " + Num(r.loaderSize) +
         ", \"sha256\": " + sha(r.loaderSha256) + ", \"knownLoaders\": " + path(r.knownLoadersPath) +
         ", \"knownBuild\": " + sha(r.loaderBuild) + "},\n";
  out += "  \"engine\": {\"path\": " + JsonString(options.enginePath) + ", \"size\": " + Num(r.engineSize) +
         ", \"sha256\": " + sha(r.engineSha256) + ", \"adler32\": " + Num(l.EngineAdler32) +
         ", \"offset\": " + Num(l.EngineOffset) + ", \"storedSize\": " + Num(l.EngineStoredSize) + "},\n";
  out += "  \"messages\": {\"path\": " + JsonString(options.messagesPath) + ", \"offset\": " +
         Num(l.MessagesOffset) + ", \"size\": " + Num(l.HeaderOffset - l.MessagesOffset) + "},\n";
  out += "  \"header\": {\"offset\": " + Num(l.HeaderOffset) + ", \"size\": " + Num(tableOffset - l.HeaderOffset) +
         ", \"name\": " + JsonString(options.name) + ", \"skipQuestion\": " +
         (options.skipQuestion ? "true" : "false") + "},\n";
  out += "  \"headerExtra\": {\"path\": " + path(options.headerExtraPath) + ", \"size\": " +
         Num(r.headerExtraSize) + ", \"sha256\": " + sha(r.headerExtraSha256) + "},\n";
  out += "  \"data\": {\"path\": " + path(options.dataPath) + ", \"offset\": " + Num(l.DataOffset) +
         ", \"size\": " + Num(r.dataSize) + ", \"sha256\": " + sha(r.dataSha256) + "},\n";
  out += "  \"offsetTable\": {\"offset\": " + Num(tableOffset) + ", " + OffsetTableJsonFields(l) + "},\n";
  out += std::string("  \"compression\": {\"stored\": ") + (options.stored ? "true" : "false") +
         ", \"level\": " + std::to_string(options.stored ? 0 : options.level) + "},\n";
  out += "  \"warnings\": [";
  for (std::size_t i = 0; i < result.warnings.size(); ++i) out += (i ? ", " : "") + JsonString(result.warnings[i]);
  out += "]\n}\n";
  return out;
}

// What build --json prints when nothing was built: why.
std::string FormatFailedBuildJson(const BuildResult& result) {
  std::string out = "{\n  \"built\": false,\n  \"error\": ";
  out += result.failedOnWarnings ? std::string("null") : JsonString(result.error);
  out += ",\n  \"strict\": " + std::string(result.failedOnWarnings ? "true" : "false") + ",\n  \"warnings\": [";
  for (std::size_t i = 0; i < result.warnings.size(); ++i) out += (i ? ", " : "") + JsonString(result.warnings[i]);
  return out + "]\n}\n";
}

int RunBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  if (WantsHelp(args)) {
    out << kBuildHelp;
    return 0;
  }
  Options o(kBuildHelp, err);
  int status = 0;
  const std::map<std::string, bool> known = {
      {"--loader", true},        {"--engine", true}, {"--messages", true}, {"--name", true},
      {"--data", true},          {"--header-extra", true}, {"--output", true}, {"--level", true},
      {"--skip-question", false}, {"--stored", false}, {"--allow-engine", false}, {"--quiet", false},
      {"--verbose", false},      {"--strict", false}, {"--json", false}, {"--known-loaders", true},
      {"--codepage", true}};
  if (!o.Parse(args, known, {{"-o", "--output"}, {"-q", "--quiet"}, {"-v", "--verbose"}}, status)) return status;
  if (!o.operands.empty()) return Usage(err, "unexpected argument \"" + o.operands[0] + "\"", kBuildHelp);

  BuildOptions options;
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
      return Usage(err, "--level takes a number from 0 to 9, not \"" + level + "\"", kBuildHelp);
    options.level = level[0] - '0';
  }
  if (o.Has("--codepage") && !ParseCodePageOption(o.Get("--codepage"), options.codePage, err, kBuildHelp, status))
    return status;
  if (options.stored && o.Has("--level")) return Usage(err, "--stored and --level exclude each other", kBuildHelp);
  if (o.Has("--quiet") && o.Has("--verbose")) return Usage(err, "--quiet and --verbose exclude each other", kBuildHelp);
  for (const char* option : {"--loader", "--engine", "--messages", "--name", "--output"})
    if (!o.Has(option)) return Usage(err, std::string("build needs ") + (option == std::string("--output") ? "-o" : option), kBuildHelp);
  for (const char* option : {"--loader", "--engine", "--messages", "--output", "--data", "--header-extra",
                             "--known-loaders"})
    if (o.Has(option) && o.Get(option).empty()) return Usage(err, std::string(option) + " needs a file name", kBuildHelp);
  const bool json = o.Has("--json");
  if (json && options.outputPath == "-")
    return Usage(err, "--json prints to standard output, where -o - would write the package", kBuildHelp);
  if (o.Has("--known-loaders") && !json) return Usage(err, "--known-loaders goes with --json", kBuildHelp);
  options.strict = o.Has("--strict");
  options.describe = json;
  // Without a list, the JSON says so ("knownLoaders": null); it is no
  // warning of the build.
  if (o.Has("--known-loaders")) {
    std::string problem;
    if (!ReadKnownLoaders(o.Get("--known-loaders"), options.knownLoaders, problem)) {
      err << "joxpack: " << options.knownLoaders.path << ": cannot read the list of known loaders: " << problem << "\n";
      return 2;
    }
  } else if (json) {
    options.knownLoaders = DefaultKnownLoaders();
  }

  bool quiet = o.Has("--quiet"), verbose = o.Has("--verbose");
  std::unique_ptr<ProgressLine> progress;
  if (terminal.errIsTerminal && !quiet) {
    progress = std::make_unique<ProgressLine>(err);
    options.progress = [&](std::uint64_t done, std::uint64_t total) { progress->Update(done, total); };
  }
  auto started = std::chrono::steady_clock::now();
  BuildResult result = Build(options);
  progress.reset();
  if (result.failedOnWarnings) {
    for (const std::string& warning : result.warnings) err << "joxpack: error: " << warning << " (--strict)\n";
    if (json) out << FormatFailedBuildJson(result);
    return kBuildWarnings;
  }
  if (!quiet)
    for (const std::string& warning : result.warnings) err << "joxpack: warning: " << warning << "\n";
  if (!result.ok) {
    PrintError(err, result.error);
    if (json) out << FormatFailedBuildJson(result);
    return 1;
  }
  // The result line; with the package or the JSON on standard output it
  // goes to err.
  if (json) out << FormatBuildJson(options, result);
  std::ostream& report = options.outputPath == "-" || json ? err : out;
  if (verbose) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.2f s", seconds);
    report << "joxpack: loader " << options.loaderPath << ", engine " << options.enginePath << ", messages "
           << options.messagesPath << (options.dataPath.empty() ? "" : ", data " + options.dataPath)
           << (options.stored ? ", stored" : ", level " + std::to_string(options.level)) << ", " << text << "\n";
  }
  if (!quiet)
    report << "joxpack: wrote " << (options.outputPath == "-" ? "standard output" : options.outputPath) << " ("
           << result.size << " bytes)\n";
  return 0;
}

std::string OpenFailure(const InspectReport& report) {
  switch (report.openError) {
    case 2: return "no such file";
    case 3: return "no such directory";
    case 5:
      if (IsDirectory(report.path)) return "it is a directory";
      return "permission denied";
    default: return "system error " + std::to_string(report.openError);
  }
}

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kInspectHelp;
    return 0;
  }
  Options o(kInspectHelp, err);
  int status = 0;
  if (!o.Parse(args, {{"--json", false}, {"--known-loaders", true}, {"--codepage", true}}, {}, status)) return status;
  if (o.operands.empty()) return Usage(err, "inspect needs a package", kInspectHelp);
  int codePage = kDefaultCodePage;
  if (o.Has("--codepage") && !ParseCodePageOption(o.Get("--codepage"), codePage, err, kInspectHelp, status))
    return status;

  KnownLoaders known;
  if (o.Has("--known-loaders")) {
    std::string problem;
    if (!ReadKnownLoaders(o.Get("--known-loaders"), known, problem)) {
      err << "joxpack: " << known.path << ": cannot read the list of known loaders: " << problem << "\n";
      return 2;
    }
  } else {
    known = DefaultKnownLoaders();
    if (known.path.empty())
      err << "joxpack: warning: no list of known loaders (known-loaders.txt beside joxpack or in "
             "../share/jox-installer): loader builds are not looked up\n";
  }

  bool json = o.Has("--json"), several = o.operands.size() > 1;
  bool cannotOpen = false, refused = false, signatureCut = false;
  if (json && several) out << "[\n";
  for (std::size_t i = 0; i < o.operands.size(); ++i) {
    InspectReport report = Inspect(o.operands[i], known, codePage);
    int s = InspectStatus(report);
    cannotOpen |= s == kInspectCannotOpen;
    refused |= s == kInspectRefused;
    signatureCut |= s == kInspectSignatureCut;
    if (!report.opened) err << "joxpack: " << o.operands[i] << ": cannot open: " << OpenFailure(report) << "\n";
    if (json) {
      out << FormatJson(report);
      if (several) out << (i + 1 < o.operands.size() ? ",\n" : "");
    } else if (report.opened) {
      out << (i ? "\n" : "") << FormatText(report);
    }
  }
  if (json && several) out << "]\n";
  return cannotOpen ? kInspectCannotOpen : refused ? kInspectRefused : signatureCut ? kInspectSignatureCut : 0;
}

int RunExtract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  if (WantsHelp(args)) {
    out << kExtractHelp;
    return 0;
  }
  Options o(kExtractHelp, err);
  int status = 0;
  if (!o.Parse(args, {{"--output", true}, {"--force", false}, {"--quiet", false}, {"--codepage", true}},
               {{"-o", "--output"}, {"-q", "--quiet"}}, status))
    return status;
  if (o.operands.empty()) return Usage(err, "extract needs a package", kExtractHelp);
  if (o.operands.size() > 1) return Usage(err, "extract takes one package, not also \"" + o.operands[1] + "\"", kExtractHelp);
  if (o.Has("--output") && o.Get("--output").empty()) return Usage(err, "--output needs a directory name", kExtractHelp);
  if (o.Get("--output") == "-")
    return Usage(err, "extract writes four files: -o names a directory, not standard output", kExtractHelp);

  ExtractOptions options;
  options.packagePath = o.operands[0];
  options.directory = o.Get("--output");
  options.force = o.Has("--force");
  if (o.Has("--codepage") && !ParseCodePageOption(o.Get("--codepage"), options.codePage, err, kExtractHelp, status))
    return status;
  const bool quiet = o.Has("--quiet");
  std::unique_ptr<ProgressLine> progress;
  if (terminal.errIsTerminal && !quiet) {
    progress = std::make_unique<ProgressLine>(err);
    options.progress = [&](std::uint64_t done, std::uint64_t total) { progress->Update(done, total); };
  }
  ExtractResult result = Extract(options);
  progress.reset();
  if (!quiet)
    for (const std::string& warning : result.warnings) err << "joxpack: warning: " << warning << "\n";
  if (!result.ok) {
    err << "joxpack: error: " << result.error << "\n";
    return 1;
  }
  if (!quiet) {
    for (const ExtractedFile& file : result.files)
      out << "joxpack: wrote " << file.path << " (" << file.size << " bytes)\n";
    out << "joxpack: the package's name is \"" << result.name << "\" (build --name); it "
        << (result.skipQuestion ? "skips the start-up question (build --skip-question)" : "asks the start-up question")
        << "\n";
  }
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  if (args.empty()) return Usage(err, "no command", kGeneralHelp);
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || (command == "help" && args.size() == 1)) {
    out << kGeneralHelp;
    return 0;
  }
  if (command == "--version") {
    out << "joxpack " << JOXPACK_VERSION << "\n";
    return 0;
  }
  if (command == "help") {
    if (args[1] == "build") return out << kBuildHelp, 0;
    if (args[1] == "inspect") return out << kInspectHelp, 0;
    if (args[1] == "extract") return out << kExtractHelp, 0;
    return Usage(err, "no help for \"" + args[1] + "\"", kGeneralHelp);
  }
  if (command == "build") return RunBuild(args, out, err, terminal);
  if (command == "inspect") return RunInspect(args, out, err);
  if (command == "extract") return RunExtract(args, out, err, terminal);
  return Usage(err, "unknown command \"" + command + "\"", kGeneralHelp);
}

}  // namespace joxpack
