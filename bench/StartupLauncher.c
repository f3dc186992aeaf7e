/* The least a loader can do under Wine: start the engine named first on its
 * command line, with the rest of the line, as a process of its own, and wait
 * for it. Timing the engine's start through it separates the cost of a
 * second process start from the loader's own work. */
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  (void)instance, (void)previous, (void)show;
  char command[4096];
  size_t n = strlen(line);
  if (n == 0 || n >= sizeof command) return 3;
  memcpy(command, line, n + 1);

  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 4;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}
