// joxpack's command line: the commands build, inspect and extract, their
// options and help, and what each prints. Main.cpp hands it the arguments.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace joxpack {

// Runs "joxpack <args>" (args without the program name). Exit codes: 0 done
// (inspect: the loader accepts the package), 1 failed (inspect: refused),
// 2 bad usage; build also 3 (a warning under --strict), inspect 3 and 4
// (Build.h, Inspect.h).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace joxpack
