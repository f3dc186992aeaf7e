// joxpack build on the command line: its options, and what it prints of the build.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace joxpack {

// "joxpack help build": the options, the supported code pages among them
// (the one place outside the program that lists them: the man page and the
// tests take them from here).
std::string BuildHelp();

// "joxpack build ..." (args[0] is "build"); the exit status.
int RunBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace joxpack
