// The loader's command line: its own path, the parameters of the
// tail and how they split, the switch test, and the tail handed on to the
// setup engine.
//
// Nothing here keeps state or fails with an error of its own: the command
// line is read afresh on every call, and a failure shows only in the result
// (an empty string, false or a count of 0). Running out of memory still goes
// to the out-of-memory handler.
#pragma once

#include "common/ByteString.h"

// Longest parameter ExtractParam returns, in bytes.
constexpr unsigned kMaxParamLength = 4096;

// The command line after the program name and the spaces that follow it,
// byte for byte; this is what the loader hands on to the setup engine.
ByteString GetCommandTail();

// Extracts the next parameter from the NUL-terminated text at position and
// returns where scanning stopped. Blanks (bytes 1 to 32) separate
// parameters; double quotes group blanks into a parameter and are dropped; an
// empty quoted pair between parameters is skipped. param comes back empty
// only when the text is exhausted.
const char* ExtractParam(const char* position, ByteString& param);

// Number of parameters in the command tail. The loader itself never calls
// it (HasSwitch scans the tail once); it stays beside GetParamByIndex as
// the bound of its indexes, and the tests check through it how the tail
// splits.
int CountParams();

// The path of the running executable, the package file: in its short form
// when the ANSI code page cannot spell the long one (common/ShortNames.h);
// empty when neither names it in fewer than MAX_PATH bytes.
ByteString GetOwnPath();

// Index 0: the own path (GetOwnPath). Otherwise the parameter with that
// index in the command tail (1 is the first), empty if there is none.
ByteString GetParamByIndex(int index);

// Whether some parameter equals "/" followed by name, ASCII letters compared
// without regard to case.
bool HasSwitch(const ByteString& name);
