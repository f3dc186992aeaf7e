// The message table and the way failures become texts for the user.
//
// The package carries 211 user-interface texts. LoadMessageTable reads and
// verifies them once, early in the run; until then, and again after a
// failed load, every entry is empty and the error reporting below falls
// back on the two texts built into the loader and on the system's default
// caption.
#pragma once

#include <cstdint>

#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Win32.h"
#include "messages/MsgIDs.h"

// The loader's own texts, in Windows-1252, for the failures that can happen
// before the package's texts are available.
// A format: "%s" stands for the path of the package file.
extern const char kBuiltInNotFoundText[];
extern const char kBuiltInCorruptText[];

// ---- the message table ------------------------------------------------------

// Text of one entry: empty while no table is loaded, and for an identifier
// past the table's end.
const ByteString& MessageText(MessageId id);

// Frees the table, then reads and verifies the one at messagesOffset of the
// package file on a handle of its own, opened with access and share.
// Fails with a message error with the built-in not-found text (fileName inserted)
// when fileName is no existing file, with one with the built-in
// corrupt text for damaged data, and passes EZlibInternalError on. After a
// failure the table is empty.
Error LoadMessageTable(const ByteString& fileName, std::int32_t messagesOffset, win::DWORD access,
                       win::DWORD share);

// For an out-of-memory handler: when a LoadMessageTable is running, closes
// its reader and its handle, releases its buffers and empties the table, as
// a failed load leaves it. Nothing otherwise.
void AbandonMessageTableLoad();

// Empties all entries and releases the decoded table. Harmless when empty.
void FreeMessageTable();

// ---- formatting -------------------------------------------------------------

// Copies text, replacing "%1" to "%<count>" by args[0] to args[count - 1]
// and "%%" by "%"; any other "%" stays. Inserted arguments are not read
// again. A null text gives an empty result.
ByteString FormatMessageText(const char* text, const ByteString* args, int count);
ByteString FormatTableMessage(MessageId id, const ByteString* args, int count);
ByteString FormatTableMessage1(MessageId id, const ByteString& arg);

// The text with a period added when its last character starts with a byte
// above "." (letters, digits, ":", "/", "?", double-byte characters).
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

// Shows an error box with the text, a period added by AppendPeriod, and the
// caption midErrorCaption (the system's default while that entry is empty).
// Never runs out of memory, so it can report any error, running out of
// memory included.
void ShowErrorBox(const char* text);
void ShowErrorBox(const ByteString& text);
