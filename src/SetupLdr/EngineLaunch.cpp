// Handing the run over to the setup engine and taking it back.
#include "SetupLdr/EngineLaunch.h"

#include "common/Paths.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Format.h"

namespace {

// What the loader window's procedure reads and writes. The system calls it
// with the window and the message alone, so this is where it finds them:
// the procedure it hands every other message to, and the engine's restart
// request, which WaitForEngine hands back once the engine has ended.
struct LoaderWindowState {
  win::WNDPROC previousProcedure;
  bool restartRequested;
};
LoaderWindowState WindowState{};

ByteString UpperHex(std::uint32_t value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value != 0);
  ByteString text;
  while (n > 0) text.push_back(digits[--n]);
  return text;
}

// Takes every message waiting in the thread's queue, for any window, and
// dispatches it; messages sent from other threads are delivered inside the
// peek. Returns when the queue is empty.
void DispatchQueuedMessages() {
  win::Msg msg;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    win::TranslateMessage(&msg);
    win::DispatchMessageA(&msg);
  }
}

}  // namespace

win::HWND CreateLoaderWindow() {
  WindowState.restartRequested = false;
  win::HWND window =
      win::CreateWindowExA(0, kLoaderWindowClass, kLoaderWindowTitle, 0, 0, 0, 0, 0, nullptr);
  // Neither result is tested: without a window the engine gets $0 and simply
  // cannot ask for a restart. The previous procedure comes back as the
  // integer the system stores it as.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): SetWindowLongPtrA answers a pointer as an integer
  WindowState.previousProcedure = reinterpret_cast<win::WNDPROC>(
      win::SetWindowLongPtrA(window, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&LoaderWndProc)));
  return window;
}

win::LRESULT JOX_CALLBACK LoaderWndProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                        win::LPARAM lParam) {
  if (message == win::WM_QUERYENDSESSION) return 0;
  if (message == kRestartRequestMessage) {
    if (wParam != kRestartRequestCode) return 0;
    WindowState.restartRequested = true;
    return 1;
  }
  return win::CallWindowProcA(WindowState.previousProcedure, window, message, wParam, lParam);
}

ByteString BuildEngineParameters(win::HWND window, const ByteString& ownPath,
                                 std::int32_t messagesOffset, std::int32_t headerOffset,
                                 std::int32_t dataOffset, const ByteString& tail) {
  // Window handles carry 32 significant bits on both architectures.
  ByteString text("/SL3 $");
  text += UpperHex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)));
  text += ' ';
  text += QuoteIfContainsSpace(ownPath);
  text += ' ';
  text += SignedDecimal(messagesOffset);
  text += ' ';
  text += SignedDecimal(headerOffset);
  text += ' ';
  text += SignedDecimal(dataOffset);
  text += ' ';
  text += tail;
  return text;
}

Error StartEngine(const ByteString& engineFile, const ByteString& parameters, UniqueHandle& process) {
  ByteString commandLine = QuoteIfContainsSpace(engineFile);
  commandLine += ' ';
  commandLine += parameters;

  win::ProcessInformation info{};
  if (!win::CreateProcessA(commandLine.data(), &info))
    return Win32Failure(midTempFileRunFailed, win::GetLastError());
  win::CloseHandle(info.thread);
  process.reset(info.process);
  return Error();
}

EngineEnd WaitForEngine(win::HANDLE process) {
  // Empty the queue before the first wait and after every wake-up; only the
  // engine's end (or a failed wait) ends the loop, never a WM_QUIT.
  for (;;) {
    DispatchQueuedMessages();
    win::HANDLE handles[1] = {process};
    if (win::MsgWaitForMultipleObjects(1, handles, 0, win::INFINITE, win::QS_ALLINPUT_BEFORE_XP) !=
        win::WAIT_OBJECT_0 + 1)
      break;
  }
  // The wait reports the engine's end before the input that arrived with
  // it: a request the engine posted just before it ended is queued now.
  // Dispatch what is queued once more, without waiting.
  DispatchQueuedMessages();
  // Without the engine's code the run's outcome is unknown: that is the
  // loader's failure code, never success.
  win::DWORD exitCode = 0;
  if (!win::GetExitCodeProcess(process, &exitCode)) exitCode = 1;
  return EngineEnd{exitCode, WindowState.restartRequested};
}
