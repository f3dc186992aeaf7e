#include "SetupLdr/PlatformId.h"

win::DWORD QueryPlatformId() {
  win::DWORD id = 0;
  return win::GetVersionPlatformId(&id) ? id : kPlatformUnknown;
}
