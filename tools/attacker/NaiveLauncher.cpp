// A launcher that is open to every attack of the clean-room test, for the
// test's own probe: it does what a loader without a private folder does.
//
//   naive_launcher <engine file> <parameters...>
//
// It copies the engine into a new "INS*.tmp" file in the temporary
// directory (GetTempFileNameA), closes it, creates a hidden window (as a
// loader does for the engine to talk to), starts the file by name with the
// rest of its own command line as parameters, waits for it, deletes the file
// (12 attempts, 250 ms apart) and ends with the engine's exit code; 1 with a
// message box when a step fails. Nothing holds the file between writing and
// starting it, nor while the engine runs.
#include <windows.h>

#include <string>

namespace {

int Fail(const char* step) {
  std::string text = std::string(step) + " failed: error " + std::to_string(GetLastError());
  MessageBoxA(nullptr, text.c_str(), "naive launcher", MB_OK | MB_ICONERROR);
  return 1;
}

// The command line after the program's name and the first argument, both
// without quotes or spaces in them.
std::string Rest(const char* line, std::string& first) {
  std::string s = line;
  size_t p = s.find(' ');
  if (p == std::string::npos) return "";
  size_t q = s.find(' ', p + 1);
  first = s.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
  return q == std::string::npos ? "" : s.substr(q + 1);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string engine;
  std::string parameters = Rest(GetCommandLineA(), engine);

  char directory[MAX_PATH], name[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, directory);
  if (n == 0 || n >= MAX_PATH) return Fail("GetTempPathA");
  if (!GetTempFileNameA(directory, "INS", 0, name)) return Fail("GetTempFileNameA");

  HANDLE source = CreateFileA(engine.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return Fail("opening the engine");
  HANDLE target = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (target == INVALID_HANDLE_VALUE) return Fail("creating the engine file");
  char buffer[65536];
  DWORD got = 0, written = 0;
  while (ReadFile(source, buffer, sizeof buffer, &got, nullptr) && got > 0)
    if (!WriteFile(target, buffer, got, &written, nullptr) || written != got) return Fail("writing");
  CloseHandle(source);
  CloseHandle(target);

  HWND window = CreateWindowExA(0, "Static", "naive launcher", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  std::string commandLine = std::string("\"") + name + "\" " + parameters;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD exitCode = 1;
  BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info);
  DWORD startError = GetLastError();
  if (started) {
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
  }
  if (window) DestroyWindow(window);
  for (int attempt = 0; attempt < 12 && !DeleteFileA(name) && GetLastError() != ERROR_FILE_NOT_FOUND; ++attempt)
    Sleep(250);
  if (!started) {
    SetLastError(startError);
    return Fail("CreateProcessA");
  }
  return static_cast<int>(exitCode);
}
