// The hand-off to the setup engine: the hidden window through which the
// engine asks for a restart, the "/SL3" parameters, and the engine's run.
#pragma once

#include <cstdint>

#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Owner.h"
#include "common/Win32.h"

constexpr win::UINT kRestartRequestMessage = win::WM_USER + 150;  // 0x0496
constexpr win::WPARAM kRestartRequestCode = 10000;
// The window's class and title are the package's (package/Format.h):
// joxpack tells a loader by its title.

// How the engine's run ended.
struct EngineEnd {
  win::DWORD exitCode;    // the engine's, or 1 when the system cannot tell it
  bool restartRequested;  // the engine asked the loader window for a restart
};

// The hidden window through which the engine asks for a restart; 0 when the
// system could not make it. No restart is asked for until the engine asks.
win::HWND CreateLoaderWindow();
win::LRESULT JOX_CALLBACK LoaderWndProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                        win::LPARAM lParam);

// "/SL3 $<window> <own path> <messages> <header> <data> <tail>".
ByteString BuildEngineParameters(win::HWND window, const ByteString& ownPath,
                                 std::int32_t messagesOffset, std::int32_t headerOffset,
                                 std::int32_t dataOffset, const ByteString& tail);

// Starts the engine; process then owns its process handle. Fails with the
// Win32 failure for message 98 when the engine cannot be started.
Error StartEngine(const ByteString& engineFile, const ByteString& parameters, UniqueHandle& process);
// Waits for the started engine to end while servicing the message queue.
EngineEnd WaitForEngine(win::HANDLE process);
