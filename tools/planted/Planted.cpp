// A library that must never be loaded: it carries the name of a system
// library and is put beside the program under test. Whoever loads it finds
// a marker file next to it, "<library path>.loaded", holding the path of the
// program that loaded it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char marker[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(self, marker, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  lstrcatA(marker, ".loaded");
  HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  DWORD written = 0;
  WriteFile(file, program, length, &written, nullptr);
  CloseHandle(file);
  return TRUE;
}

// What a program that took this library for comctl32 would call.
extern "C" __declspec(dllexport) void WINAPI InitCommonControls() {}
