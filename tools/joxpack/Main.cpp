// joxpack: the packaging tool and inspector for installer authors.
#include "Cli.h"
#include "HostSystem.h"

int main(int argc, char** argv) {
  std::ostream& out = joxpack::StandardOut();
  std::ostream& err = joxpack::StandardErr();
  int status = joxpack::Run(joxpack::CommandLineArguments(argc, argv), out, err);
  out.flush();
  err.flush();
  return status;
}
