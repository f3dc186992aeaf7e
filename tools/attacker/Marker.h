// The attacker's proof of entry: whatever of the attacker's code runs inside
// a victim (the payload program, the planted library) leaves a marker file
// "<kind>-<process id>.marker" saying which program it ran in. It goes to
// the directory that JOX_ATTACK_MARKERS names in the victim's environment
// (the test sets it for the run, outside the temporary directory, so that
// nothing the loader cleans up takes the marker with it), else next to the
// module itself. Only kernel32, and no C runtime: the payload has none.
#pragma once

#include <windows.h>

namespace marker {

inline void Append(char* to, DWORD& length, DWORD room, const char* text) {
  while (*text && length + 1 < room) to[length++] = *text++;
  to[length] = 0;
}

inline void AppendHex(char* to, DWORD& length, DWORD room, DWORD value) {
  char digits[9];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  char text[9];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  Append(to, length, room, text);
}

inline void WriteLine(HANDLE file, const char* key, const char* value) {
  DWORD written = 0;
  WriteFile(file, key, lstrlenA(key), &written, nullptr);
  WriteFile(file, " ", 1, &written, nullptr);
  WriteFile(file, value, lstrlenA(value), &written, nullptr);
  WriteFile(file, "\r\n", 2, &written, nullptr);
}

// Writes the marker of `kind` for `module` (nullptr: the program itself).
inline void Write(const char* kind, HMODULE module) {
  static char path[MAX_PATH * 2];
  static char self[MAX_PATH];
  static char program[MAX_PATH];
  DWORD selfLength = GetModuleFileNameA(module, self, MAX_PATH);
  if (selfLength == 0 || selfLength >= MAX_PATH) self[0] = 0;
  DWORD programLength = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (programLength == 0 || programLength >= MAX_PATH) program[0] = 0;

  DWORD length = GetEnvironmentVariableA("JOX_ATTACK_MARKERS", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    length = 0;
    Append(path, length, MAX_PATH, self);
    while (length > 0 && path[length - 1] != '\\') --length;
    path[length] = 0;
  } else if (path[length - 1] != '\\') {
    Append(path, length, sizeof path, "\\");
  }
  Append(path, length, sizeof path, kind);
  Append(path, length, sizeof path, "-");
  AppendHex(path, length, sizeof path, GetCurrentProcessId());
  Append(path, length, sizeof path, ".marker");

  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteLine(file, "kind", kind);
  WriteLine(file, "module", self);
  WriteLine(file, "program", program);
  WriteLine(file, "cmdline", GetCommandLineA());
  CloseHandle(file);
}

}  // namespace marker
