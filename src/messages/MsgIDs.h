// Identifiers of the message-table texts that the loader shows: the one list
// of them. The loader uses the constants; the tools (joxpack) walk the same
// list through kLoaderMessages, for their names.
#pragma once

#include "package/Format.h"

// Index into the message table: 0 to kMessageCount - 1.
using MessageId = unsigned char;

// X(identifier, number, shown on every system: false when only on Win32s)
#define JOX_LOADER_MESSAGES(X)                                                      \
  X(midRestartFailed, 62, true)         /* restarting Windows failed */              \
  X(midErrorCaption, 64, true)          /* caption of every error box */             \
  X(midWin32Failure, 96, true)          /* %1 step, %2 code, %3 system text */       \
  X(midTempFileCreateFailed, 97, true)  /* step: no temporary file */                \
  X(midTempFileRunFailed, 98, true)     /* step: the engine does not start */        \
  X(midPlatformNotSupported, 108, false) /* %1 the platform's name */                \
  X(midStartupCaption, 150, true)       /* caption of the start-up question */       \
  X(midPackageCorrupt, 151, true)       /* the package is damaged */                 \
  X(midStartupQuestion, 154, true)      /* %1 the application's name */

#define JOX_MESSAGE_ID_CONSTANT(name, number, everywhere) constexpr MessageId name = number;
JOX_LOADER_MESSAGES(JOX_MESSAGE_ID_CONSTANT)
#undef JOX_MESSAGE_ID_CONSTANT

struct LoaderMessage {
  const char* name;  // "midRestartFailed", ...
  MessageId id;
  bool everywhere;   // false: shown only on Win32s
};
#define JOX_LOADER_MESSAGE_ENTRY(name, number, everywhere) {#name, name, everywhere},
inline constexpr LoaderMessage kLoaderMessages[] = {JOX_LOADER_MESSAGES(JOX_LOADER_MESSAGE_ENTRY)};
#undef JOX_LOADER_MESSAGE_ENTRY
