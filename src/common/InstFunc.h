// Installation functions used around the setup engine's run.
#pragma once

#include "common/ByteString.h"

// Deletes a file, trying up to attempts times with a pause of 250 ms before
// each retry. Stops when the file is gone or its path does not exist; gives
// up silently when the last attempt fails. Nothing happens for attempts <= 0.
void DeleteFileWithRetries(const ByteString& path, int attempts);

// Asks Windows to restart, enabling the shutdown privilege first on the NT
// family. Answers false when the restart cannot be done (the privilege is
// not granted, or the system refuses), so that the caller can tell the user
// to restart by hand.
bool RestartWindows();
