// joxpack: the packaging tool and inspector for installer authors.
#include <unistd.h>

#include <iostream>

#include "Joxpack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  joxpack::Terminal terminal;
  terminal.errIsTerminal = ::isatty(2) != 0;
  return joxpack::Run(args, std::cout, std::cerr, terminal);
}
