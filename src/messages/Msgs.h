// The message table and the way failures become texts for the user. The
// loader driver shows them; nothing here shows a box.
//
// The package carries 211 user-interface texts. LoadMessageTable reads and
// verifies them once, early in the run; until then, and again after a
// failed load, every entry is empty and the error texts below fall back on
// the text built into the loader.
#pragma once

#include <cstdint>

#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/Win32.h"
#include "messages/MsgIDs.h"

// The loader's own text, in Windows-1252, for a damaged package found before
// the package's texts are available.
extern const char kBuiltInCorruptText[];

// ---- the message table ------------------------------------------------------

// Text of one entry: empty while no table is loaded, and for an identifier
// past the table's end.
const ByteString& MessageText(MessageId id);

// Frees the table, then reads and verifies the one at messagesOffset of the
// open package file.
// While it runs it is an open scope (common/OpenScopes.h): undoing it
// releases its reader and buffers and empties the table, as a failed load
// leaves it.
// Fails with a message error with the built-in corrupt text for damaged data
// (a file that is not open reads as such), and passes EZlibInternalError
// on. After a failure the table is empty.
Error LoadMessageTable(File& packageFile, std::int32_t messagesOffset);

// Empties all entries and releases the decoded table. Harmless when empty.
void FreeMessageTable();

// ---- formatting -------------------------------------------------------------

// Copies text, replacing "%1" to "%<count>" by args[0] to args[count - 1]
// and "%%" by "%"; any other "%" stays. Inserted arguments are not read
// again. A null text gives an empty result.
ByteString FormatMessageText(const char* text, const ByteString* args, int count);
ByteString FormatTableMessage(MessageId id, const ByteString* args, int count);
ByteString FormatTableMessage1(MessageId id, const ByteString& arg);

// Whether a text of length bytes takes a period at its end: when its last
// character starts with a byte above "." (letters, digits, ":", "/", "?",
// double-byte characters).
bool NeedsPeriod(const char* text, std::size_t length);
// The text with a period added where NeedsPeriod says so, as a copy. The
// loader itself adds the period in ShowErrorBox without
// this copy (that box must come up when memory has run out); the tests and
// the package fuzz target take the box text they expect from here.
ByteString AppendPeriod(const ByteString& text);

// The system's description of a Win32 error code without its trailing
// period, spaces and line breaks; empty when the system has none.
ByteString SystemErrorText(win::DWORD code);

// ---- error reporting ----------------------------------------------------------

// A message error with text midWin32Failure built from the text of id (the
// step that failed), the system's error code and the system's text for it.
Error Win32Failure(MessageId id, win::DWORD code);

// A message error with text midPackageCorrupt, or with the built-in corrupt
// text while that entry is empty.
Error PackageCorrupt();
