// The job's deadline, which every wait on another process keeps to.
#pragma once

#include <windows.h>

namespace boxwatch {

// GetTickCount at which the job's time is up. Every wait for another
// process (a message sent to it, the screen lock) ends then at the latest:
// under an emulator on a loaded machine an answer can take seconds.
inline DWORD jobDeadline = 0;

// The milliseconds left, at least 1.
inline UINT TimeLeft() {
  int left = static_cast<int>(jobDeadline - GetTickCount());
  return left > 0 ? static_cast<UINT>(left) : 1;
}

}  // namespace boxwatch
