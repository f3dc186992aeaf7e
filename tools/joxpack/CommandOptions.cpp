// What the commands share on the command line (CommandOptions.h).
#include "CommandOptions.h"

#include "CodePage.h"
#include "Spelling.h"

namespace joxpack {

std::string UsageJson(const std::string& problem, const char* command) {
  std::string out = "{\n";
  if (command && std::string(command) == "build") out += "  \"built\": false,\n";
  return out + "  \"status\": 2,\n  \"error\": [" + JsonString(problem) + "]\n}\n";
}

int Usage(std::ostream& err, const std::string& problem, const char* command) {
  err << "joxpack: " << problem << "\n";
  if (!command) err << "Try \"joxpack --help\".\n";
  else
    err << "Try \"joxpack " << command << " --help\".\n";
  return 2;
}

int Options::Refuse(const std::string& problem) const {
  RefuseInJson(problem);
  return Usage(err_, problem, command_);
}

void Options::RefuseInJson(const std::string& problem) const {
  if (json_ && jsonOut_) *jsonOut_ << UsageJson(problem, command_);
}

bool Options::Parse(const std::vector<std::string>& args, const std::map<std::string, bool>& known,
                    const std::map<std::string, std::string>& aliases, int& status) {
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
    if (option == known.end()) {
      status = Refuse("unknown option \"" + a + "\"");
      return false;
    }
    if (values.count(name)) {
      status = Refuse(name + " is given twice");
      return false;
    }
    if (option->second && !inlineValue) {
      if (i + 1 >= args.size()) {
        status = Refuse(name + " needs a value");
        return false;
      }
      value = args[++i];
    } else if (!option->second && inlineValue) {
      status = Refuse(name + " takes no value");
      return false;
    }
    values[name] = value;
  }
  return true;
}

std::string CodePageProblem(const Options& o, int& codePage) {
  if (!o.Has("--codepage")) return std::string();
  const Problem problem = ParseCodePage(o.Get("--codepage"), codePage);
  return problem ? "--codepage: " + problem.Text() : std::string();
}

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

bool TakeKnownLoaders(const Options& o, MissingList missing, KnownLoaders& list, std::ostream& err) {
  if (o.Has("--known-loaders")) {
    const std::string path = o.Get("--known-loaders");
    std::string problem;
    if (!ReadKnownLoaders(path, list, problem)) {
      err << "joxpack: " << path << ": cannot read the list of known loaders: " << problem << "\n";
      o.RefuseInJson("--known-loaders " + path + ": the list cannot be read");
      return false;
    }
  } else {
    list = DefaultKnownLoaders();
    if (list.path.empty() && missing == MissingList::Warn)
      err << "joxpack: warning: no list of known loaders (known-loaders.txt beside joxpack or in "
             "../share/jox-installer): loader builds are not looked up\n";
  }
  for (const std::string& problem : KnownLoadersProblems(list)) err << "joxpack: warning: " << problem << "\n";
  return true;
}

}  // namespace joxpack
