// Restarting the computer when the setup engine asked for it.
#pragma once

#include "common/Win32.h"

// Asks Windows to restart, enabling the shutdown privilege first on the NT
// family (platformId: SetupLdr/PlatformId.h). Answers false when the restart
// cannot be done (the privilege is not granted, or the system refuses), so
// that the caller can tell the user to restart by hand.
bool RestartWindows(win::DWORD platformId);
