// Common functions: the loader's command line and small file-system helpers.
//
// Nothing here keeps state or fails with an error of its own: the command
// line, the environment and the file system are read afresh on every call,
// and a failure shows only in the result (an empty string, false, a count of
// 0 or an attribute word of INVALID_FILE_ATTRIBUTES). Running out of memory
// still goes to the out-of-memory handler.
#pragma once

#include "common/ByteString.h"
#include "common/Win32.h"

// ---- command line -----------------------------------------------------------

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

// Number of parameters in the command tail.
int CountParams();

// Index 0: the path of the running executable. Otherwise the parameter with
// that index in the command tail (1 is the first), empty if there is none.
ByteString GetParamByIndex(int index);

// Whether some parameter equals "/" followed by name, ASCII letters compared
// without regard to case.
bool HasSwitch(const ByteString& name);

// ---- file system --------------------------------------------------------------

// Attribute word of a path, probed without critical-error boxes; a trailing
// backslash is ignored except on a drive root. INVALID_FILE_ATTRIBUTES when
// the path does not exist or cannot be queried.
win::DWORD QueryPathAttributes(const ByteString& path);
// True for anything that exists and is not a directory.
bool IsExistingFile(const ByteString& path);
bool IsExistingDirectory(const ByteString& path);

// The variable's value as stored, whatever its length; empty if it is unset
// or empty.
ByteString ReadEnvironmentVariable(const char* name);

// The path ending in a backslash; an empty path stays empty.
ByteString AppendPathSeparator(const ByteString& path);
// The path without one trailing backslash, unless it is a drive root ("C:\").
ByteString StripPathSeparator(const ByteString& path);
// The text without leading and trailing blanks (bytes 0 to 32), wrapped in
// double quotes when it contains a space and is not quoted already.
ByteString QuoteIfContainsSpace(const ByteString& text);

ByteString GetWindowsDirectoryPath();
// Full path of the directory for temporary files, ending in a backslash:
// TMP, else TEMP, else the Windows directory.
ByteString GetTempDirectory();
