// Identifiers of the message-table texts that the loader shows.
#pragma once

#include "package/Struct.h"

// Index into the message table: 0 to kMessageCount - 1.
using MessageId = unsigned char;

constexpr MessageId midRestartFailed = 62;          // restarting Windows failed
constexpr MessageId midErrorCaption = 64;           // caption of every error box
constexpr MessageId midWin32Failure = 96;           // %1 step, %2 code, %3 system text
constexpr MessageId midTempFileCreateFailed = 97;   // step: no temporary file
constexpr MessageId midTempFileRunFailed = 98;      // step: the engine does not start
constexpr MessageId midPlatformNotSupported = 108;  // %1 the platform's name
constexpr MessageId midStartupCaption = 150;        // caption of the start-up question
constexpr MessageId midPackageCorrupt = 151;        // the package is damaged
constexpr MessageId midStartupQuestion = 154;       // %1 the application's name
