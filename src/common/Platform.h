#pragma once

#include "common/Win32.h"

// The platform identifier recorded at start-up from GetVersionExA: 0 Win32s,
// 1 the 95 family, 2 the NT family; 0 when that call fails.
extern win::DWORD PlatformId;

void InitPlatformId();
