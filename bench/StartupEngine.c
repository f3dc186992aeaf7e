/* A setup engine for timing the loader's start-up under Wine: it writes the
 * moment it started (100 ns units since 1601, the system's file time) to the
 * file named by the last word of its command line, and exits with 0. The
 * same program is started directly and through a package. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef VOID(WINAPI* PreciseTimeProc)(LPFILETIME);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  FILETIME now;
  PreciseTimeProc precise = (PreciseTimeProc)(void*)GetProcAddress(
      GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime");
  if (precise) precise(&now);
  else GetSystemTimeAsFileTime(&now);
  (void)instance, (void)previous, (void)line, (void)show;

  char path[MAX_PATH * 2];
  const char* all = GetCommandLineA();
  const char* end = all + strlen(all);
  while (end > all && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const char* start = end;
  while (start > all && start[-1] != ' ' && start[-1] != '\t') --start;
  if (start < end && *start == '"') ++start;
  if (end > start && end[-1] == '"') --end;
  size_t n = (size_t)(end - start);
  if (n == 0 || n >= sizeof path) return 3;
  memcpy(path, start, n);
  path[n] = 0;

  FILE* f = fopen(path, "w");
  if (!f) return 4;
  unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
  fprintf(f, "%llu\n", ticks);
  return fclose(f) == 0 ? 0 : 5;
}
