// Paths and the temporary directory: existence probes, the
// environment, trailing backslashes and quoting, the Windows and temporary
// directories.
//
// Nothing here keeps state or fails with an error of its own: the
// environment and the file system are read afresh on every call, and a
// failure shows only in the result (an empty string, false or an attribute
// word of INVALID_FILE_ATTRIBUTES). Running out of memory still goes to the
// out-of-memory handler.
#pragma once

#include "common/ByteString.h"
#include "common/Win32.h"

// Attribute word of a path, probed without critical-error boxes; a trailing
// backslash is ignored except on a drive root. INVALID_FILE_ATTRIBUTES when
// the path does not exist or cannot be queried.
win::DWORD QueryPathAttributes(const ByteString& path);
// True for anything that exists and is not a directory. The loader itself
// never calls it (it opens its package file and lets the checks catch a
// missing one); it stays as the counterpart of IsExistingDirectory, and the
// tests check the two side by side.
bool IsExistingFile(const ByteString& path);
bool IsExistingDirectory(const ByteString& path);

// The variable's value as stored, whatever its length; empty if it is unset
// or empty.
ByteString ReadEnvironmentVariable(const char* name);

// A variable that names a directory: its value as stored, or the short form
// of its wide value when the ANSI code page cannot spell that one
// (common/ShortNames.h).
ByteString ReadDirectoryVariable(const char* name);

// The path ending in a backslash; an empty path stays empty.
ByteString AppendPathSeparator(const ByteString& path);
// The path without one trailing backslash, unless it is a drive root ("C:\").
ByteString StripPathSeparator(const ByteString& path);
// The text without leading and trailing blanks (bytes 0 to 32), wrapped in
// double quotes when it contains a space and is not quoted already.
ByteString QuoteIfContainsSpace(const ByteString& text);

ByteString GetWindowsDirectoryPath();
// Full path of the directory for temporary files, ending in a backslash:
// TMP, else TEMP (each read by ReadDirectoryVariable), else the Windows
// directory.
ByteString GetTempDirectory();
