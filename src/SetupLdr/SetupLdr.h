// The loader driver: the start-up sequence that finds the package in the
// loader's own file, checks it, asks the user, extracts the setup engine into
// a temporary file, runs it (SetupLdr/EngineLaunch.h) and cleans up.
#pragma once

#include "SetupLdr/PlatformId.h"
#include "common/Win32.h"

// Module start-up: the library search, lead bytes, common controls. Answers
// the platform identifier (SetupLdr/PlatformId.h), which the run needs.
win::DWORD InitLoaderModules();

// The whole run from the own path to the exit code, inside the one error
// guard. Returns the code the process ends with. Running out of memory ends
// the process from inside the run (common/Memory.h), after the clean-up and
// the error box that any other error gets.
win::DWORD RunLoaderSequence(win::DWORD platformId);

// Start-up, the sequence and the module finalisation; what the entry point
// runs before it ends the process with the result.
win::DWORD LoaderMain();

// Shows an error box with the text, a period added where NeedsPeriod says
// so, and the caption midErrorCaption (the system's default while that entry
// is empty). Never runs out of memory, so it can report any error, running
// out of memory included. Every box the loader shows comes from this unit,
// where one function decides what each box shows for an empty caption.
void ShowErrorBox(const char* text);
