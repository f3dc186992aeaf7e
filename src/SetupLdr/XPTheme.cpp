/*
 * A single call into the common-controls library; it yields no result to check.
 */
#include "SetupLdr/XPTheme.h"

#include "common/Win32.h"

void InitXPTheme() { win::InitCommonControls(); }
