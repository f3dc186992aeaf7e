// joxdep.dll, a library that the attack test's engine (engine_joxdep.exe)
// imports by name, which Wine ships none of: the system looks for it beside
// the engine first, so a copy an attacker puts there wins. Two builds of
// this file:
//   legit/joxdep.dll    the copy the test puts on the run's PATH: it only
//                       tells the engine where it was loaded from;
//   planted/joxdep.dll  the attacker's (JOXDEP_PLANTED): the same export, and
//                       a marker (Marker.h) from whatever process loads it.
#include "Marker.h"

namespace {
HMODULE Self = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Self = self;
#ifdef JOXDEP_PLANTED
    marker::Write("joxdep", self);
#endif
  }
  return TRUE;
}

// The library's own path, as GetModuleFileNameA gives it.
extern "C" __declspec(dllexport) DWORD JoxDepWhere(char* buffer, DWORD size) {
  return GetModuleFileNameA(Self, buffer, size);
}
