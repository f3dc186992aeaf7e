// A folder of one run's own in a shared directory: made new under a name
// nobody can guess, so that nobody can have prepared it, and, for a loader
// with administrator rights, closed to every program without them.
#pragma once

#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Win32.h"

// The folder's name: this prefix and 16 hexadecimal digits (64 bits) from
// the system's random source (from the tick count where there is none).
constexpr char kPrivateFolderPrefix[] = "JOX";
constexpr int kPrivateFolderDigits = 16;
// How many names are drawn before a folder that cannot be made under a new
// one is given up: an existing name is a clash, or someone who knows the
// random source.
constexpr int kPrivateFolderAttempts = 8;

// A self-relative security descriptor: owned by Administrators, with a
// protected access list that gives SYSTEM and Administrators full control
// and nobody else anything, inherited by every folder and file inside.
constexpr unsigned kAdminOnlyDescriptorSize = 88;
extern const unsigned char kAdminOnlyDescriptor[kAdminOnlyDescriptorSize];
// The Administrators group's SID (S-1-5-32-544): the descriptor's owner.
inline const void* AdministratorsSid() { return kAdminOnlyDescriptor + 72; }

// Whether the loader has administrator rights: its token has the
// Administrators group enabled (elevated under UAC, or an administrator
// where there is no UAC).
inline bool HasAdministratorRights() { return win::TokenHasGroup(AdministratorsSid()); }

// Creates a new folder in directory (as GetTempDirectory gives it, ending
// in a backslash), with kAdminOnlyDescriptor when adminOnly and otherwise
// with the rights the directory passes on. folder is its path (no trailing
// backslash) from the moment before the system makes it, and empty again
// when the call fails: whoever cleans up knows it even when memory runs out
// on the way. A failure is FileError with the system's code; an empty
// directory, which names none, is ERROR_DIRECTORY.
Error CreatePrivateFolder(const ByteString& directory, bool adminOnly, ByteString& folder);

// Whether folder holds the entry name and nothing else. Anything it cannot
// tell counts as no.
bool FolderHoldsOnly(const ByteString& folder, const char* name);
