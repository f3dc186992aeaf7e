// boxtest: a program that shows the message boxes it is asked for, so that
// boxwatch can be tried on boxes whose every byte is known.
//
// Every word after the program name shows one box:
//   cmdline    the raw command line as text, default caption, information icon
//   env        the value of TMP as text, caption "TMP"
//   cwd        the current directory as text, caption "cwd"
//   wcmdline   the wide command line, its UTF-8 in hex, caption "wcmdline"
//   wenv       the wide value of TMP, its UTF-8 in hex, caption "wenv"
//              (the hex survives any ANSI code page on its way to boxwatch)
//   error      MB_OK | MB_ICONERROR, text "\xC9rro grave", default caption
//   yesno      MB_YESNO | MB_ICONQUESTION, text "Instalar?", caption "Pergunta"
//   okcancel   MB_OKCANCEL | MB_ICONWARNING, caption "Aviso"
//   plain      MB_OK without an icon, caption "Plain"
//   covered    the error box, under a window that stays on top of the
//              corner where boxwatch copies boxes until the box is answered
//   child      starts "boxtest.exe error" and waits for it
//   hang       waits forever
//   screenlock <file> <ms>   takes boxwatch's screen lock, writes <file>
//              once it holds it and holds it <ms> milliseconds (no box)
// The exit code holds the answers, four bits each, the first in the lowest.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "BoxPicture.h"

namespace {

int Show(const char* text, const char* caption, UINT style) { return MessageBoxA(nullptr, text, caption, style); }

// Wide text as the hex of its UTF-8.
void HexUtf8(const wchar_t* text, char* out, int size) {
  char utf8[512] = {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  static const char digits[] = "0123456789abcdef";
  int k = 0;
  for (int i = 0; i + 1 < n && k + 2 < size; ++i) {
    out[k++] = digits[static_cast<unsigned char>(utf8[i]) >> 4];
    out[k++] = digits[static_cast<unsigned char>(utf8[i]) & 15];
  }
  out[k] = 0;
}

int StartChild() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  char commandLine[MAX_PATH + 16];
  lstrcpyA(commandLine, "\"");
  lstrcatA(commandLine, path);
  lstrcatA(commandLine, "\" error");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 15;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 15;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// A window on top of everything at the screen's top left corner, where
// boxwatch copies boxes, for as long as the error box is up.
int ShowCovered() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "boxtest-cover";
  RegisterClassA(&wc);
  HWND cover = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, "",
                               WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, wc.hInstance, nullptr);
  if (!cover) return 15;
  int answer = Show("\xC9rro grave", nullptr, MB_OK | MB_ICONERROR);
  DestroyWindow(cover);
  return answer;
}

// Holds the screen lock of every boxwatch of the session for `ms`, the
// ready file written once it is held; 0 when all went so.
int HoldScreenLock(const char* readyFile, DWORD ms) {
  HANDLE lock = CreateMutexA(nullptr, FALSE, boxwatch::kScreenLockName);
  if (!lock) return 15;
  DWORD wait = WaitForSingleObject(lock, 60000);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return 14;
  HANDLE ready = CreateFileA(readyFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 13;
  CloseHandle(ready);
  Sleep(ms);
  ReleaseMutex(lock);
  CloseHandle(lock);
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = __argc;
  char** argv = __argv;
  unsigned result = 0;
  for (int i = 1; i < argc && i <= 8; ++i) {
    const char* word = argv[i];
    int answer = 0;
    char buffer[1024] = {};
    if (!std::strcmp(word, "cmdline")) {
      answer = Show(GetCommandLineA(), nullptr, MB_OK | MB_ICONINFORMATION);
    } else if (!std::strcmp(word, "env")) {
      GetEnvironmentVariableA("TMP", buffer, sizeof buffer);
      answer = Show(buffer, "TMP", MB_OK);
    } else if (!std::strcmp(word, "cwd")) {
      GetCurrentDirectoryA(sizeof buffer, buffer);
      answer = Show(buffer, "cwd", MB_OK);
    } else if (!std::strcmp(word, "wcmdline")) {
      HexUtf8(GetCommandLineW(), buffer, sizeof buffer);
      answer = Show(buffer, "wcmdline", MB_OK);
    } else if (!std::strcmp(word, "wenv")) {
      wchar_t value[256] = {};
      GetEnvironmentVariableW(L"TMP", value, 256);
      HexUtf8(value, buffer, sizeof buffer);
      answer = Show(buffer, "wenv", MB_OK);
    } else if (!std::strcmp(word, "error")) {
      answer = Show("\xC9rro grave", nullptr, MB_OK | MB_ICONERROR);
    } else if (!std::strcmp(word, "yesno")) {
      answer = Show("Instalar?", "Pergunta", MB_YESNO | MB_ICONQUESTION);
    } else if (!std::strcmp(word, "okcancel")) {
      answer = Show("Continuar?", "Aviso", MB_OKCANCEL | MB_ICONWARNING);
    } else if (!std::strcmp(word, "plain")) {
      answer = Show("Sem \xED" "cone", "Plain", MB_OK);
    } else if (!std::strcmp(word, "covered")) {
      answer = ShowCovered();
    } else if (!std::strcmp(word, "screenlock") && i + 2 < argc) {
      return HoldScreenLock(argv[i + 1], static_cast<DWORD>(std::strtoul(argv[i + 2], nullptr, 10)));
    } else if (!std::strcmp(word, "child")) {
      answer = StartChild();
    } else if (!std::strcmp(word, "hang")) {
      Sleep(INFINITE);
    }
    result |= static_cast<unsigned>(answer & 15) << (4 * (i - 1));
  }
  return static_cast<int>(result);
}
