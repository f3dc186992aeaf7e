// What the commands share on the command line (CommandOptions.h).
#include "CommandOptions.h"

#include "CodePage.h"
#include "Spelling.h"

namespace joxpack {

std::string UsageJson(const Problem& problem, const char* command) {
  std::string out = "{\n";
  if (command && std::string(command) == "build") out += "  \"built\": false,\n";
  return out + "  \"status\": " + std::to_string(problem.ExitStatus()) + ",\n  \"error\": [" +
         JsonString(problem.Text()) + "]\n}\n";
}

int Usage(std::ostream& err, const Problem& problem, const char* command) {
  err << "joxpack: " << problem.Text() << "\n";
  if (!command) err << "Try \"joxpack --help\".\n";
  else
    err << "Try \"joxpack " << command << " --help\".\n";
  return problem.ExitStatus();
}

int Options::Refuse(const Problem& problem) const {
  RefuseInJson(problem);
  return Usage(err_, problem, command_);
}

void Options::RefuseInJson(const Problem& problem) const {
  if (json_ && jsonOut_) *jsonOut_ << UsageJson(problem, command_);
}

Problem Options::Parse(const std::vector<std::string>& args, const std::map<std::string, bool>& known,
                       const std::map<std::string, std::string>& aliases) {
  // A call that asks for JSON gets it for its usage errors too, whatever
  // else is wrong with it.
  if (known.count("--json"))
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) json_ |= args[i] == "--json";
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
    // "--name=value", and for a short option "-o=value".
    if (equals != std::string::npos && (a.compare(0, 2, "--") == 0 || equals == 2)) {
      value = a.substr(equals + 1);
      a = a.substr(0, equals);
      inlineValue = true;
    }
    auto alias = aliases.find(a);
    std::string name = alias != aliases.end() ? alias->second : a;
    auto option = known.find(name);
    if (option == known.end()) return BadUsage("unknown option \"" + a + "\"");
    if (values.count(name)) return BadUsage(name + " is given twice");
    if (option->second && !inlineValue) {
      if (i + 1 >= args.size()) return BadUsage(name + " needs a value");
      value = args[++i];
    } else if (!option->second && inlineValue) {
      return BadUsage(name + " takes no value");
    }
    values[name] = value;
  }
  return Problem();
}

Problem CodePageProblem(const Options& o, int& codePage) {
  if (!o.Has("--codepage")) return Problem();
  if (Problem problem = ParseCodePage(o.Get("--codepage"), codePage)) return BadUsage("--codepage: " + problem.Text());
  return Problem();
}

void PrintError(std::ostream& err, const Problem& problem) {
  for (const std::string& line : problem.Lines()) err << "joxpack: error: " << line << "\n";
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

Problem TakeKnownLoaders(const Options& o, MissingList missing, KnownLoaders& list, std::ostream& err) {
  if (o.Has("--known-loaders")) {
    const std::string path = o.Get("--known-loaders");
    if (Problem problem = ReadKnownLoaders(path, list)) {
      err << "joxpack: " << path << ": cannot read the list of known loaders: " << problem.Text() << "\n";
      o.RefuseInJson(BadUsage("--known-loaders " + path + ": the list cannot be read"));
      return BadUsage("");
    }
  } else {
    list = DefaultKnownLoaders();
    if (list.path.empty() && missing == MissingList::Warn)
      err << "joxpack: warning: no list of known loaders (known-loaders.txt beside joxpack or in "
             "../share/jox-installer): loader builds are not looked up\n";
  }
  for (const Problem& line : KnownLoadersProblems(list)) err << "joxpack: warning: " << line.Text() << "\n";
  return Problem();
}

}  // namespace joxpack
