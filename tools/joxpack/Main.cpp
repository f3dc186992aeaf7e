// joxpack: the packaging tool and inspector for installer authors.
#include <iostream>

#include "Joxpack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return joxpack::Run(args, std::cout, std::cerr);
}
