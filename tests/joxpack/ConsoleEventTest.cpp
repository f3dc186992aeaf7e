// The console control handler of joxpack.exe, called directly: the test of
// the events that Wine cannot deliver (a console being closed, logging off,
// shutting down). Ctrl-C itself is sent for real by tests/joxpack/cli.py
// (Wine turns SIGINT into a Ctrl-C event).
//
//   joxpack_console_test EVENT DIRECTORY
//
// EVENT is a number (CTRL_C_EVENT 0, CTRL_BREAK_EVENT 1, CTRL_CLOSE_EVENT 2,
// CTRL_LOGOFF_EVENT 5, CTRL_SHUTDOWN_EVENT 6, or any other). The program
// writes "earlier package" to DIRECTORY\out.exe, starts writing a package to
// it through joxpack's Output, and a second file, DIRECTORY\second.bin,
// through another (as extract writes several; the temporary files beside
// both exist), prints "temporary file present", and calls the handler with
// EVENT. For the events joxpack answers, the handler removes both temporary
// files and ends the process with STATUS_CONTROL_C_EXIT, so nothing more is
// printed; the caller checks the status, that no temporary file is left and
// that out.exe is still the earlier package. For any other event the
// handler answers FALSE: the program prints "handler returned 0", finishes
// both files and exits with 0.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>

#include "HostSystem.h"

namespace {

int Fail(const std::string& what) {
  joxpack::StandardOut() << "FAIL: " << what << std::endl;
  return 1;
}

}  // namespace

int main() {
  std::vector<std::string> args = joxpack::CommandLineArguments(0, nullptr);
  if (args.size() != 2) return Fail("usage: joxpack_console_test EVENT DIRECTORY");
  unsigned long event = std::strtoul(args[0].c_str(), nullptr, 10);
  std::string out = args[1] + "\\out.exe";

  {
    std::ofstream earlier(out, std::ios::binary);
    earlier << "earlier package";
    if (!earlier.flush()) return Fail("cannot write out.exe");
  }

  joxpack::Output output, second;
  std::string piece(1 << 20, 'x');
  for (auto [file, path] : {std::pair<joxpack::Output*, std::string>{&output, out}, {&second, args[1] + "\\second.bin"}}) {
    if (joxpack::Problem problem = file->Resolve(path)) return Fail(problem.Text());
    if (joxpack::Problem problem = file->Open()) return Fail(problem.Text());
    if (joxpack::Problem problem = file->Write(piece.data(), piece.size())) return Fail(problem.Text());
    std::string temp = path + ".joxpack-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    if (GetFileAttributesA(temp.c_str()) == INVALID_FILE_ATTRIBUTES) return Fail("no temporary file for " + path);
  }
  joxpack::StandardOut() << "temporary file present" << std::endl;

  int answer = joxpack::ConsoleControlHandler(event);
  joxpack::StandardOut() << "handler returned " << answer << std::endl;
  if (joxpack::Problem problem = output.Commit()) return Fail(problem.Text());
  if (joxpack::Problem problem = second.Commit()) return Fail(problem.Text());
  return 0;
}
