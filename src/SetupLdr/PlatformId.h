#pragma once

#include "common/Win32.h"

// A failed query tells nothing about the platform: it is none of the three,
// and in particular not Win32s, so the run goes on.
constexpr win::DWORD kPlatformUnknown = 0xFFFFFFFFu;

// The platform identifier from GetVersionExA: 0 Win32s, 1 the 95 family, 2
// the NT family; kPlatformUnknown when that call fails. Asked once, at
// start-up.
win::DWORD QueryPlatformId();
