// The loader driver: the start-up sequence that finds the package in the
// loader's own file, checks it, asks the user, extracts the setup engine into
// a temporary file, runs it and cleans up; and the hand-off to the engine.
#pragma once

#include <cstdint>

#include "SetupLdr/Platform.h"
#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Win32.h"

// Set by the loader window when the engine asks for a restart.
extern bool RestartRequested;

// Module start-up: platform identifier, lead bytes, common controls.
void InitLoaderModules();

// The whole run from the own path to the exit code, inside the one error
// guard. Returns the code the process ends with. Running out of memory ends
// the process from inside the run (common/Memory.h), after the clean-up and
// the error box that any other error gets.
win::DWORD RunLoaderSequence();

// Start-up, the sequence and the module finalisation; what the entry point
// runs before it ends the process with the result.
win::DWORD LoaderMain();

// Shows an error box with the text, a period added where NeedsPeriod says
// so, and the caption midErrorCaption (the system's default while that entry
// is empty). Never runs out of memory, so it can report any error, running
// out of memory included. Every box the loader shows comes from this unit.
void ShowErrorBox(const char* text);

// ---- the hand-off to the setup engine --------------------------------------

constexpr win::UINT kRestartRequestMessage = win::WM_USER + 150;  // 0x0496
constexpr win::WPARAM kRestartRequestCode = 10000;

// The hidden window through which the engine asks for a restart; 0 when the
// system could not make it.
win::HWND CreateLoaderWindow();
win::LRESULT JOX_CALLBACK LoaderWndProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                        win::LPARAM lParam);

// "/SL3 $<window> <own path> <messages> <header> <data> <tail>".
ByteString BuildEngineParameters(win::HWND window, const ByteString& ownPath,
                                 std::int32_t messagesOffset, std::int32_t headerOffset,
                                 std::int32_t dataOffset, const ByteString& tail);

// Starts the engine and waits for it to end while servicing the message
// queue; stores its exit code. Fails with the Win32 failure for message 98
// when the engine cannot be started.
Error RunAndWait(const ByteString& engineFile, const ByteString& parameters, win::DWORD& exitCode);
