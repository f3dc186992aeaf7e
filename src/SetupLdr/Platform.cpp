/*
 * Folds the version query's success flag and identifier into one value.
 */
#include "SetupLdr/Platform.h"

win::DWORD QueryPlatformId() {
  win::DWORD id = 0;
  return win::GetVersionPlatformId(&id) ? id : kPlatformUnknown;
}
