// The job file boxwatch is given (its keys: see boxwatch.cpp) and the
// program it starts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace boxwatch {

struct Job {
  std::string commandLine;
  std::string wideCommandLine;  // UTF-8
  bool hasWideCommandLine = false;
  std::string directory;
  bool hasDirectory = false;
  std::vector<std::string> env;
  std::vector<std::string> wideEnv;  // UTF-8
  std::vector<std::string> unset;
  std::vector<std::string> answers;
  std::string shots;
  std::string report;
  DWORD timeoutMs = 60000;
};

// Reads the job file; false, with the reason on the error stream, when it
// cannot be used.
bool LoadJob(const char* path, Job& job);

// Starts the job's program suspended: with CreateProcessW when the job has a
// wide command line, else with CreateProcessA, as before.
BOOL StartProgram(const Job& job, PROCESS_INFORMATION& pi);

}  // namespace boxwatch
