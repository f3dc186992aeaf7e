// The attacker's program: what it tries to get run in the setup engine's
// place. It leaves a marker (Marker.h) and ends with 66, which no run of the
// stand-in engine in the attack test ends with. No C runtime and only
// kernel32, so that it is a few kilobytes: the attacker writes it over
// engine files and into every name it pre-creates.
#include "Marker.h"

constexpr UINT kPayloadExitCode = 66;

extern "C" void PayloadEntry() {
  marker::Write("payload", nullptr);
  ExitProcess(kPayloadExitCode);
}
