#include "SetupLdr/Restart.h"

#include "common/Owner.h"
#include "common/Win32.h"

namespace {

// Enables the shutdown privilege in the loader's own token; false when the
// token cannot be opened, the privilege cannot be looked up, or the system
// did not grant it.
bool EnableShutdownPrivilege() {
  win::HANDLE opened = nullptr;
  if (!win::OpenProcessToken(win::GetCurrentProcess(),
                             win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &opened))
    return false;
  UniqueHandle token(opened);
  win::TokenPrivileges1 request{};
  bool granted = false;
  // A failed lookup would leave the identifier undefined: never pass that on.
  if (win::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &request.luid)) {
    request.count = 1;
    request.attributes = win::SE_PRIVILEGE_ENABLED;
    win::AdjustTokenPrivileges(token.get(), 0, &request);
    granted = win::GetLastError() == win::ERROR_SUCCESS;
  }
  return granted;
}

}  // namespace

bool RestartWindows(win::DWORD platformId) {
  if (platformId == win::VER_PLATFORM_WIN32_NT && !EnableShutdownPrivilege()) return false;
  return win::ExitWindowsEx(win::EWX_REBOOT, 0) != 0;
}
