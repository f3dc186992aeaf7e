// joxpack extract on the command line: its options, and what it prints of the files written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace joxpack {

extern const char kExtractHelp[];

// "joxpack extract ..." (args[0] is "extract"); the exit status.
int RunExtract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace joxpack
