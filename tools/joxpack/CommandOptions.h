// What the commands share on the command line: their options, refusing a
// call, the errors they print.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "KnownLoaders.h"

namespace joxpack {

// The JSON of a refused call under --json.
std::string UsageJson(const std::string& problem, const char* command);

// Bad usage: the problem and where help is ("joxpack --help" when command is
// null, else "joxpack <command> --help") on err. Answers the exit status 2.
int Usage(std::ostream& err, const std::string& problem, const char* command);

// The options of one command, each given at most once.
class Options {
 public:
  // command: "build", ...; its help is named when a call is refused.
  Options(const char* command, std::ostream& err) : command_(command), err_(err) {}
  // Splits args (after the command) into options and operands. Options
  // with values are listed in valued; aliases map short spellings.
  bool Parse(const std::vector<std::string>& args, const std::map<std::string, bool>& known,
             const std::map<std::string, std::string>& aliases, int& status);
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }

  // Refuses the call: the problem and where help is, on err; under --json
  // also a JSON object on the output named by JsonTo ({"status": 2,
  // "error": [problem]}, for build with "built": false). Answers the exit
  // status of bad usage.
  int Refuse(const std::string& problem) const;
  // Under --json, the JSON of a refused call alone.
  void RefuseInJson(const std::string& problem) const;
  // Where the JSON of a refused call goes (standard output).
  void JsonTo(std::ostream& out) { jsonOut_ = &out; }
  bool Json() const { return json_; }

  std::map<std::string, std::string> values;
  std::vector<std::string> operands;

 private:
  const char* command_;
  std::ostream& err_;
  std::ostream* jsonOut_ = nullptr;
  bool json_ = false;  // the call holds --json
};

// The code page that --codepage names, when it is given, into codePage:
// why it names none joxpack knows, or empty.
std::string CodePageProblem(const Options& o, int& codePage);

// Whether the call asks for help (-h or --help before any "--").
bool WantsHelp(const std::vector<std::string>& args);

// An error of one line or several, each line as one.
void PrintError(std::ostream& err, const std::string& error);

// Whether a command warns when no list of known loaders was found: inspect
// does; build --json says so in its JSON ("knownLoaders": null) instead.
enum class MissingList { Warn, Quiet };

// The list of known loaders that loader builds are looked up in, into list:
// the one --known-loaders names, or else the one that comes with joxpack
// (DefaultKnownLoaders), with a warning on err for each malformed line
// (KnownLoadersProblems). False when the list named cannot be read: the
// reason on err and, under --json, the JSON of bad usage (exit status 2).
bool TakeKnownLoaders(const Options& o, MissingList missing, KnownLoaders& list, std::ostream& err);

}  // namespace joxpack
