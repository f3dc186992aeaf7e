// What the host side of the seam answers the same way on both sides: the
// calls that a native tool never makes, made from the seam's list of calls
// (JOX_SEAM_CALLS, common/Win32.h), each answering as the system would for
// a call it does not have; and the few calls that both sides answer alike
// without failing.
#include "common/Win32.h"

#include <cstdlib>

#include "HostSeamAbsent.h"

// The calls a host side answers itself: those of HostSeam.cpp and
// HostSeamWindows.cpp, and those defined at the end of this file. Each
// expands to a comma, which is how JOX_IF_HOSTED tells them from the rest.
#define JOX_HOSTED_CreateFileA ,
#define JOX_HOSTED_ReadFile ,
#define JOX_HOSTED_WriteFile ,
#define JOX_HOSTED_SetFilePointer ,
#define JOX_HOSTED_CloseHandle ,
#define JOX_HOSTED_DeleteFileA ,
#define JOX_HOSTED_GetFileAttributesA ,
#define JOX_HOSTED_GetStdHandle ,
#define JOX_HOSTED_GetLastError ,
#define JOX_HOSTED_Sleep ,
#define JOX_HOSTED_SetErrorMode ,
#define JOX_HOSTED_GetSystemMetrics ,
#define JOX_HOSTED_ExitProcess ,
#define JOX_HOSTED_HeapAlloc ,
#define JOX_HOSTED_HeapFree ,
#define JOX_HOSTED_PeekMessageA ,
#define JOX_HOSTED_TranslateMessage ,
#define JOX_HOSTED_InitCommonControls ,

// JOX_IF_HOSTED(name, hosted, absent): hosted for a call listed above, absent
// for any other. A listed name's comma moves the choice one argument on.
#define JOX_THIRD(first, second, third, ...) third
#define JOX_CHOOSE(probe, hosted, absent) JOX_THIRD(probe, hosted, absent, )
#define JOX_IF_HOSTED(name, hosted, absent) JOX_CHOOSE(JOX_HOSTED_##name, hosted, absent)

#define JOX_HOSTED_CALL(result, name, parameters, absent)
#define JOX_ABSENT_CALL(result, name, parameters, absent) \
  result name parameters { return hostseam::NotHere<result>(absent); }
#define JOX_HOST_SIDE_CALL(result, name, parameters, absent) \
  JOX_IF_HOSTED(name, JOX_HOSTED_CALL, JOX_ABSENT_CALL)(result, name, parameters, absent)

// An absent call has nothing to do with its arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace win {

JOX_SEAM_CALLS(JOX_HOST_SIDE_CALL)

// ---- what both sides answer alike ------------------------------------------

UINT SetErrorMode(UINT) { return 0; }
int GetSystemMetrics(int) { return 0; }
void ExitProcess(UINT code) { std::exit(static_cast<int>(code)); }
void* HeapAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void HeapFree(void* block) { std::free(block); }
// No window, so no message ever arrives.
BOOL PeekMessageA(Msg*, HWND, UINT, UINT, UINT) { return false; }
BOOL TranslateMessage(const Msg*) { return false; }
void InitCommonControls() {}

}  // namespace win
