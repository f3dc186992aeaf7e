#include "SetupLdr/Platform.h"

win::DWORD PlatformId = 0;

void InitPlatformId() {
  win::DWORD id = 0;
  PlatformId = win::GetVersionPlatformId(&id) ? id : kPlatformUnknown;
}
