// joxpack inspect on the command line: its options, and the reports of the packages it is given.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace joxpack {

extern const char kInspectHelp[];

// "joxpack inspect ..." (args[0] is "inspect"); the exit status.
int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace joxpack
