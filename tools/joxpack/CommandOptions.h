// What the commands share on the command line: their options, refusing a
// call, the errors they print.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "KnownLoaders.h"
#include "Problem.h"

namespace joxpack {

// The exit status of bad usage, and a problem of it.
constexpr int kBadUsage = 2;
inline Problem BadUsage(std::string text) { return Fail(std::move(text), kBadUsage); }

// The JSON of a refused call under --json.
std::string UsageJson(const Problem& problem, const char* command);

// Bad usage: the problem and where help is ("joxpack --help" when command is
// null, else "joxpack <command> --help") on err. Answers its exit status.
int Usage(std::ostream& err, const Problem& problem, const char* command);

// The options of one command, each given at most once.
class Options {
 public:
  // command: "build", ...; its help is named when a call is refused.
  Options(const char* command, std::ostream& err) : command_(command), err_(err) {}
  // Splits args (after the command) into options and operands. Options
  // with values are listed in valued; aliases map short spellings. The
  // problem is bad usage, for Refuse.
  Problem Parse(const std::vector<std::string>& args, const std::map<std::string, bool>& known,
                const std::map<std::string, std::string>& aliases);
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }

  // Refuses the call: the problem and where help is, on err; under --json
  // also a JSON object on the output named by JsonTo ({"status": 2,
  // "error": [problem]}, for build with "built": false). Answers the
  // problem's exit status.
  int Refuse(const Problem& problem) const;
  // Under --json, the JSON of a refused call alone.
  void RefuseInJson(const Problem& problem) const;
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

// The code page that --codepage names, when it is given, into codePage;
// bad usage when it names none joxpack knows.
Problem CodePageProblem(const Options& o, int& codePage);

// Whether the call asks for help (-h or --help before any "--").
bool WantsHelp(const std::vector<std::string>& args);

// A problem of one line or several, each line as an error of its own.
void PrintError(std::ostream& err, const Problem& problem);

// Whether a command warns when no list of known loaders was found: inspect
// does; build --json says so in its JSON ("knownLoaders": null) instead.
enum class MissingList { Warn, Quiet };

// The list of known loaders that loader builds are looked up in, into list:
// the one --known-loaders names, or else the one that comes with joxpack
// (DefaultKnownLoaders), with a warning on err for each malformed line
// (KnownLoadersProblems). When the list named cannot be read, the reason on
// err and, under --json, the JSON of bad usage: the problem, reported
// already, ends the command with bad usage's status.
Problem TakeKnownLoaders(const Options& o, MissingList missing, KnownLoaders& list, std::ostream& err);

}  // namespace joxpack
