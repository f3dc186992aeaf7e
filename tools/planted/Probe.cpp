// Loads libraries by name the way a program does, to show what the system
// finds for a name:
//
//   planted_probe [--restrict] NAME...
//
// With --restrict the search is first limited to the system directory
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32), as the
// loader does. Prints the path each name was loaded from.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--restrict") == 0) {
    using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
    auto restrict = reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (!restrict || !restrict(0x800)) {
      std::printf("restriction unavailable\n");
      return 2;
    }
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    HMODULE module = LoadLibraryA(argv[i]);
    char path[MAX_PATH] = "(not loaded)";
    if (module) GetModuleFileNameA(module, path, MAX_PATH);
    std::printf("%s %s\n", argv[i], path);
  }
  return 0;
}
