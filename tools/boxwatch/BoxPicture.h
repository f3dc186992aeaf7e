// A message box copied off the screen, and the icon it shows told from the
// picture: the box is drawn alone at the screen's corner, and copied until
// two copies agree.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace boxwatch {

// A picture of a screen rectangle, bottom-up 24-bit rows padded to 4 bytes.
struct Picture {
  RECT rect{};
  int width = 0, height = 0;
  std::string bits;

  int Stride() const { return (width * 3 + 3) & ~3; }
  // Blue, green, red of the pixel at (x, y), counted from the top left.
  const unsigned char* Pixel(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(bits.data()) +
           static_cast<std::ptrdiff_t>(height - 1 - y) * Stride() + static_cast<std::ptrdiff_t>(x) * 3;
  }
};

bool WriteBmp(const std::string& path, const Picture& picture);

// The lock that every boxwatch of a session takes while it has a box at the
// capture corner (a named mutex; the session's programs share its name).
inline constexpr char kScreenLockName[] = "boxwatch-screen";

// How a capture ended. Ok and Unmatched are sound pictures (uncovered, two
// copies in a row alike); the others tell nothing of the icon: Covered and
// Unstable ran out of time, NoLock never had the screen lock, Failed could
// not copy at all.
enum class Capture { Ok, Covered, Unstable, Unmatched, NoLock, Failed };
const char* CaptureName(Capture c);

// How many copies a capture took, and how many of them showed the box
// uncovered and unchanged but without a system icon yet.
struct CaptureCounts {
  int copies = 0;
  int unmatched = 0;
};

// Copies the box off the screen and names its icon. The box is moved to the
// capture corner for this and back afterwards. What the screen shows of a
// window lags behind what its program drew (Wine hands a window's pixels to
// the X server when the program next waits for a message, and a window that
// has just moved shows what lay there before until then), so copies are
// taken until two in a row agree, no other window lies on the box and, when
// it has an icon that only its pixels can name, the icon is one of the
// system's own drawn exactly.
//
// The screen lock is waited for until the job's deadline; the copies are
// then given `copyMs` from the moment the lock is held (never past the job's
// deadline), so that time spent behind other boxwatches of the session does
// not eat into them. `icon` is the handle's name when the handle tells,
// else what the picture shows: a system icon's name, "other" when a sound
// picture shows none of them, and "unknown" when no sound picture was had.
Capture CaptureBox(HWND box, HWND iconControl, DWORD copyMs, Picture& picture, std::string& icon,
                   std::string& scores, CaptureCounts& counts);

}  // namespace boxwatch
