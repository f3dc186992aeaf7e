// The command line of joxpack.
#include <cstdlib>

#include "Joxpack.h"

namespace joxpack {

namespace {

const char kUsage[] =
    "usage:\n"
    "  joxpack build --loader FILE --engine FILE --messages FILE --name NAME\n"
    "                [--skip-question] [--data FILE] [--header-extra FILE]\n"
    "                [--stored | --level 0-9] -o OUTPUT\n"
    "  joxpack inspect PACKAGE [--json]\n";

int Usage(std::ostream& err, const std::string& problem) {
  err << "joxpack: " << problem << "\n" << kUsage;
  return 2;
}

int RunBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  BuildOptions options;
  bool levelGiven = false, nameGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* value = nullptr;
    if (a == "--loader") value = &options.loaderPath;
    else if (a == "--engine") value = &options.enginePath;
    else if (a == "--messages") value = &options.messagesPath;
    else if (a == "--name") value = &options.name;
    else if (a == "--data") value = &options.dataPath;
    else if (a == "--header-extra") value = &options.headerExtraPath;
    else if (a == "-o" || a == "--output") value = &options.outputPath;
    if (value) {
      if (i + 1 >= args.size()) return Usage(err, a + " needs a value");
      nameGiven = nameGiven || value == &options.name;
      *value = args[++i];
    } else if (a == "--skip-question") {
      options.skipQuestion = true;
    } else if (a == "--stored") {
      options.stored = true;
    } else if (a == "--level") {
      if (i + 1 >= args.size()) return Usage(err, "--level needs a value");
      const std::string& level = args[++i];
      if (level.size() != 1 || level[0] < '0' || level[0] > '9')
        return Usage(err, "--level takes a number from 0 to 9, not \"" + level + "\"");
      options.level = level[0] - '0';
      levelGiven = true;
    } else {
      return Usage(err, "unknown option \"" + a + "\" for build");
    }
  }
  if (options.stored && levelGiven) return Usage(err, "--stored and --level exclude each other");
  const std::pair<const char*, const std::string*> required[] = {{"--loader", &options.loaderPath},
                                                                 {"--engine", &options.enginePath},
                                                                 {"--messages", &options.messagesPath},
                                                                 {"-o", &options.outputPath}};
  for (const auto& [option, value] : required)
    if (value->empty()) return Usage(err, std::string("build needs ") + option);
  if (!nameGiven) return Usage(err, "build needs --name");

  BuildResult result = Build(options);
  if (!result.ok) {
    err << "joxpack: error: " << result.error << "\n";
    return 1;
  }
  out << "joxpack: wrote " << options.outputPath << " (" << result.size << " bytes)\n";
  return 0;
}

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path;
  bool json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") json = true;
    else if (!args[i].empty() && args[i][0] == '-') return Usage(err, "unknown option \"" + args[i] + "\" for inspect");
    else if (path.empty()) path = args[i];
    else return Usage(err, "inspect takes one package");
  }
  if (path.empty()) return Usage(err, "inspect needs a package");
  InspectReport report = Inspect(path);
  out << (json ? FormatJson(report) : FormatText(report));
  return report.accepted ? 0 : 1;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "no command");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << kUsage;
    return 0;
  }
  if (args[0] == "build") return RunBuild(args, out, err);
  if (args[0] == "inspect") return RunInspect(args, out, err);
  return Usage(err, "unknown command \"" + args[0] + "\"");
}

}  // namespace joxpack
