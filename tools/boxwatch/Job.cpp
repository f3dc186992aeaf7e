// The job file and the program it starts (Job.h).
#include "Job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ReportFiles.h"

namespace boxwatch {

namespace {

using reportfiles::Unhex;

// Turns a job file into a Job and starts the program it describes. LoadJob reads the text and has
// ParseJob fill the Job; StartProgram later builds the environment block and command line from it.
// The Job is the only state passed between the two steps. Whether the environment is wide and
// whether the command line is wide are decided separately, so all four combinations can occur.
bool ReadWholeFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  (void)std::fclose(f);
  return true;
}

// Stops at the first bad line, leaving job partly filled, so it is usable only after a true
// return. Repeated env, wenv, unset and answer keys add up in file order; for the other keys the
// last value stands.
bool ParseJob(const std::string& text, Job& job, std::string& error) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then moves past the size and
    // the loop stops.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    // Without a space, find gives npos, and the whole line becomes the key with an empty value.
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::string bytes;
    // Only these keys carry hex. An unknown key is not among them, so it gets as far as the
    // "unknown key" error instead of "bad hex".
    bool hexKey = key == "cmdline" || key == "wcmdline" || key == "dir" || key == "env" ||
                  key == "wenv" || key == "unset" || key == "shots" || key == "report";
    if (hexKey && !Unhex(value, bytes)) {
      error = "line " + std::to_string(lineNo) + ": bad hex";
      return false;
    }
    if (key == "cmdline") job.commandLine = bytes;
    else if (key == "wcmdline") { job.wideCommandLine = bytes; job.hasWideCommandLine = true; }
    else if (key == "dir") { job.directory = bytes; job.hasDirectory = true; }
    else if (key == "env") job.env.push_back(bytes);
    else if (key == "wenv") job.wideEnv.push_back(bytes);
    else if (key == "unset") job.unset.push_back(bytes);
    else if (key == "answer") job.answers.push_back(value);
    else if (key == "shots") job.shots = bytes;
    else if (key == "report") job.report = bytes;
    else if (key == "timeout") job.timeoutMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    else {
      error = "line " + std::to_string(lineNo) + ": unknown key " + key;
      return false;
    }
  }
  if (job.report.empty()) {
    error = "no report file";
    return false;
  }
  if (job.hasWideCommandLine && !job.commandLine.empty()) {
    error = "both cmdline and wcmdline";
    return false;
  }
  return true;
}

// Changes only a to z; other bytes stay as they are, whatever the locale.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Our environment with the job's additions and removals. Names compare
// without regard to case, as Windows does.
std::string BuildEnvironment(const Job& job) {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  // The block is a run of zero-terminated strings ended by an empty one. Each is copied, because
  // the block is freed next.
  for (const char* p = block; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsA(block);
  auto nameOf = [](const std::string& entry) {
    // Entries such as "=C:=C:\" start with '='; their name runs to the second one.
    size_t eq = entry.find('=', 1);
    // An entry without a second '=' gives npos, so all of it counts as the name.
    return Upper(entry.substr(0, eq));
  };
  auto drop = [&](const std::string& name) {
    std::vector<std::string> kept;
    for (const auto& e : entries)
      if (nameOf(e) != Upper(name)) kept.push_back(e);
    entries.swap(kept);
  };
  // Removals come before additions, so a name both unset and given by env ends up with the env
  // value.
  for (const auto& name : job.unset) drop(name);
  for (const auto& e : job.env) {
    // Dropping the name first keeps it from appearing twice; of two env lines for the same name,
    // the later one wins.
    drop(e.substr(0, e.find('=', 1)));
    entries.push_back(e);
  }
  std::string out;
  for (const auto& e : entries) {
    out += e;
    out += '\0';
  }
  // The second zero in a row ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
  out += '\0';
  return out;
}

// Text in the given code page (CP_ACP, CP_UTF8) as UTF-16.
std::wstring Widen(const std::string& text, UINT codePage) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  // The first call only counts the UTF-16 units. As the length is passed explicitly, no terminator
  // is counted or written; the wstring supplies its own.
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::wstring UpperWide(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return s;
}

// BuildEnvironment's block in UTF-16, for CREATE_UNICODE_ENVIRONMENT: the
// env entries come from the ANSI code page, the wenv entries from UTF-8.
std::wstring BuildWideEnvironment(const Job& job) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);
  // The search starts at 1 for the same reason as in BuildEnvironment: drive entries begin with
  // '='.
  auto nameOf = [](const std::wstring& entry) { return UpperWide(entry.substr(0, entry.find(L'=', 1))); };
  auto drop = [&](const std::wstring& name) {
    std::vector<std::wstring> kept;
    for (const auto& e : entries)
      if (nameOf(e) != UpperWide(name)) kept.push_back(e);
    entries.swap(kept);
  };
  auto add = [&](const std::wstring& e) {
    drop(e.substr(0, e.find(L'=', 1)));
    entries.push_back(e);
  };
  for (const auto& name : job.unset) drop(Widen(name, CP_ACP));
  for (const auto& e : job.env) add(Widen(e, CP_ACP));
  // The wenv entries go in last, so they override an env entry of the same name.
  for (const auto& e : job.wideEnv) add(Widen(e, CP_UTF8));
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

bool LoadJob(const char* path, Job& job) {
  std::string text, error;
  if (!ReadWholeFile(path, text)) {
    (void)std::fprintf(stderr, "boxwatch: cannot read %s\n", path);
    return false;
  }
  if (!ParseJob(text, job, error)) {
    (void)std::fprintf(stderr, "boxwatch: %s\n", error.c_str());
    return false;
  }
  return true;
}

BOOL StartProgram(const Job& job, PROCESS_INFORMATION& pi) {
  // Both strings live at function scope because block points into one of them until CreateProcess
  // returns.
  std::string environment;
  std::wstring wideEnvironment;
  void* block = nullptr;
  // The caller puts the process into its job object before resuming it, so nothing the program
  // starts can escape the job.
  DWORD flags = CREATE_SUSPENDED;
  if (job.wideEnv.empty()) {
    environment = BuildEnvironment(job);
    block = &environment[0];
  } else {
    wideEnvironment = BuildWideEnvironment(job);
    block = &wideEnvironment[0];
    // Tells CreateProcess that the block is UTF-16. It depends on the block alone, and is needed
    // with CreateProcessA too.
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  if (job.hasWideCommandLine) {
    // CreateProcessW may write into the command line, so it gets a local, writable string. The
    // directory comes from the ANSI code page even here, unlike the UTF-8 command line.
    std::wstring commandLine = Widen(job.wideCommandLine, CP_UTF8);
    std::wstring directory = Widen(job.directory, CP_ACP);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, block,
                          job.hasDirectory ? directory.c_str() : nullptr, &si, &pi);
  }
  // The parameter is a non-const pointer and job is const, so a copy is passed, with the
  // terminator added by hand.
  std::vector<char> commandLine(job.commandLine.begin(), job.commandLine.end());
  commandLine.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, block,
                        job.hasDirectory ? job.directory.c_str() : nullptr, &si, &pi);
}

}  // namespace boxwatch
