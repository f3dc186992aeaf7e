// A message box copied off the screen, and its icon (BoxPicture.h).
#include "BoxPicture.h"

#include <cstdio>
#include <cstdlib>

#include "Deadline.h"

namespace boxwatch {

namespace {

BITMAPINFO Info24(int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

// Whether the screen shows the box itself (or one of its controls) all over
// its rectangle, with no other window lying on top of it.
bool Uncovered(HWND box, const RECT& r) {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      POINT p{r.left + 2 + (r.right - r.left - 5) * i / 4, r.top + 2 + (r.bottom - r.top - 5) * j / 4};
      HWND w = WindowFromPoint(p);
      if (!w || GetAncestor(w, GA_ROOT) != box) return false;
    }
  return true;
}

// Mean difference per colour channel between the icon control as it appears
// in the picture and the given icon drawn by us on the same background.
// Returns -1 when the two cannot be compared.
double IconDistance(const Picture& picture, const RECT& control, HICON icon) {
  int width = control.right - control.left, height = control.bottom - control.top;
  int x0 = control.left - picture.rect.left, y0 = control.top - picture.rect.top;
  if (width <= 0 || height <= 0 || x0 < 0 || y0 < 0 || x0 + width > picture.width || y0 + height > picture.height)
    return -1;
  BITMAPINFO bi = Info24(width, height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  double distance = -1;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    const unsigned char* corner = picture.Pixel(x0, y0);  // the icons' corners are transparent
    HBRUSH background = CreateSolidBrush(RGB(corner[2], corner[1], corner[0]));
    RECT all{0, 0, width, height};
    FillRect(memory, &all, background);
    DeleteObject(background);
    DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    GdiFlush();
    int stride = (width * 3 + 3) & ~3;
    double sum = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned char* a = picture.Pixel(x0 + x, y0 + y);
        const unsigned char* b = static_cast<const unsigned char*>(bits) +
                                 static_cast<std::ptrdiff_t>(height - 1 - y) * stride + static_cast<std::ptrdiff_t>(x) * 3;
        for (int k = 0; k < 3; ++k) sum += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
      }
    distance = sum / (3.0 * width * height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return distance;
}

struct IconKind {
  LPCSTR id;
  const char* name;
};
const IconKind kIcons[] = {{IDI_ERROR, "error"},
                           {IDI_QUESTION, "question"},
                           {IDI_WARNING, "warning"},
                           {IDI_INFORMATION, "info"}};

// What the icon control holds: nothing ("none"), a handle of the system's
// own icons (where icons are shared between processes the handle tells), or
// an icon that only its pixels can name (Wine gives every process handles
// of its own).
enum class IconHandle { None, Named, Pixels };

IconHandle ReadIconHandle(HWND iconControl, std::string& name) {
  DWORD_PTR icon = 0;
  if (!iconControl || !SendMessageTimeoutA(iconControl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, TimeLeft(), &icon) || !icon) {
    name = "none";
    return IconHandle::None;
  }
  for (const auto& k : kIcons)
    if (reinterpret_cast<DWORD_PTR>(LoadIconA(nullptr, k.id)) == icon) {
      name = k.name;
      return IconHandle::Named;
    }
  return IconHandle::Pixels;
}

// The system icon that the control shows in the picture: the one we draw
// identically (mean distance at most 1 level; the question and the
// information icon, the closest pair, differ by about 5), else empty.
std::string IconInPicture(const Picture& picture, HWND iconControl, std::string& scores) {
  RECT control;
  scores.clear();
  if (!GetWindowRect(iconControl, &control)) return "";
  std::string best;
  double bestDistance = 1e9;
  for (const auto& k : kIcons) {
    double d = IconDistance(picture, control, LoadIconA(nullptr, k.id));
    char line[64];
    (void)std::snprintf(line, sizeof line, " %s:%.2f", k.name, d);
    scores += line;
    if (d >= 0 && d < bestDistance) {
      bestDistance = d;
      best = k.name;
    }
  }
  return bestDistance <= 1.0 ? best : "";
}

// Where every box is copied off the screen: the top left corner. Boxes open
// in the middle of the one screen that the programs of a session share, on
// top of each other; at the corner, while we hold the lock that every
// boxwatch of the session takes for this, the box lies alone.
const POINT kCaptureCorner{0, 0};

struct ScreenLock {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kScreenLockName);
  bool held = false;
  explicit ScreenLock(DWORD timeoutMs) {
    if (!mutex) return;
    DWORD wait = WaitForSingleObject(mutex, timeoutMs);
    // An abandoned lock (a boxwatch that was killed) is ours all the same.
    held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~ScreenLock() {
    if (held) ReleaseMutex(mutex);
    if (mutex) CloseHandle(mutex);
  }
  ScreenLock(const ScreenLock&) = delete;
  ScreenLock& operator=(const ScreenLock&) = delete;
};

// Copies of the screen at the box (picture.rect) until one is sound: two in
// a row agree, no other window lies on the box and, when only its pixels can
// name the icon (handle), the icon is one of the system's own drawn exactly;
// until deadline at the latest.
Capture CopyUntilSound(HWND box, HWND iconControl, IconHandle handle, DWORD deadline, Picture& picture,
                       std::string& icon, std::string& scores, CaptureCounts& counts) {
  BITMAPINFO bi = Info24(picture.width, picture.height);
  size_t size = static_cast<size_t>(picture.Stride()) * picture.height;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  Capture result = Capture::Failed;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    picture.bits.clear();
    std::string seen;
    do {
      if (!IsWindow(box)) break;
      RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
      DWORD_PTR ignored;
      SendMessageTimeoutA(box, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, TimeLeft(), &ignored);
      Sleep(30);
      bool uncovered = Uncovered(box, picture.rect);
      BitBlt(memory, 0, 0, picture.width, picture.height, screen, picture.rect.left, picture.rect.top, SRCCOPY);
      GdiFlush();
      ++counts.copies;
      std::string current(static_cast<const char*>(bits), size);
      bool stable = current == picture.bits;
      picture.bits.swap(current);
      if (!uncovered) {
        result = Capture::Covered;
      } else if (!stable) {
        result = Capture::Unstable;
      } else if (handle == IconHandle::Pixels) {
        seen = IconInPicture(picture, iconControl, scores);
        result = seen.empty() ? Capture::Unmatched : Capture::Ok;
        if (seen.empty()) ++counts.unmatched;
      } else {
        result = Capture::Ok;
      }
    } while (result != Capture::Ok && static_cast<int>(deadline - GetTickCount()) > 0);
    // Only a sound picture tells what the control shows: one that ran out
    // of time covered or still changing says nothing about the icon.
    if (handle == IconHandle::Pixels)
      icon = result == Capture::Ok ? seen : result == Capture::Unmatched ? "other" : "unknown";
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}

}  // namespace

bool WriteBmp(const std::string& path, const Picture& picture) {
  BITMAPFILEHEADER file{};
  BITMAPINFO info = Info24(picture.width, picture.height);
  DWORD size = static_cast<DWORD>(picture.bits.size());
  info.bmiHeader.biSizeImage = size;
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
            std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
            std::fwrite(picture.bits.data(), 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

const char* CaptureName(Capture c) {
  switch (c) {
    case Capture::Ok: return "ok";
    case Capture::Covered: return "covered";
    case Capture::Unstable: return "unstable";
    case Capture::Unmatched: return "unmatched";
    case Capture::NoLock: return "no-lock";
    default: return "failed";
  }
}

Capture CaptureBox(HWND box, HWND iconControl, DWORD copyMs, Picture& picture, std::string& icon,
                   std::string& scores, CaptureCounts& counts) {
  IconHandle handle = ReadIconHandle(iconControl, icon);
  if (handle == IconHandle::Pixels) icon = "unknown";  // until a sound picture names it
  // Behind every other boxwatch of the session that has a box at the corner:
  // on a loaded machine that can take longer than a box's copies may.
  ScreenLock lock(TimeLeft());
  if (!lock.held) return Capture::NoLock;
  DWORD deadline = GetTickCount() + copyMs;
  if (static_cast<int>(jobDeadline - deadline) < 0) deadline = jobDeadline;
  RECT home;
  if (!GetWindowRect(box, &home)) return Capture::Failed;
  picture.width = home.right - home.left;
  picture.height = home.bottom - home.top;
  if (picture.width <= 0 || picture.height <= 0) return Capture::Failed;
  // Moved without being activated or raised: activation would make the
  // program do more than it does by itself (Wine then loads the theme
  // library into it).
  const UINT move = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(box, nullptr, kCaptureCorner.x, kCaptureCorner.y, 0, 0, move);
  GetWindowRect(box, &picture.rect);
  Capture result = CopyUntilSound(box, iconControl, handle, deadline, picture, icon, scores, counts);
  SetWindowPos(box, nullptr, home.left, home.top, 0, 0, move);
  return result;
}

}  // namespace boxwatch
