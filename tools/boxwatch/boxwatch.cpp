// boxwatch: starts a program, reads every message box it shows, answers each
// with the next scripted button, and writes down what it saw.
//
//   boxwatch.exe <job file>
//   boxwatch.exe --hold-desktop <ready file>
//
// The second form holds the session's desktop open until it is ended, and
// writes the ready file once it does (see HoldDesktop).
//
// The job file is plain text, one "key value" pair a line. Values that must
// survive byte for byte (command line, paths, environment) are hex:
//
//   cmdline <hex>     the exact command line handed to CreateProcessA
//   wcmdline <hex>    instead of cmdline: a command line in UTF-8, handed to
//                     CreateProcessW as the desktop shell starts programs,
//                     for names the ANSI code page cannot spell
//   dir <hex>         current directory of the program (optional)
//   env <hex>         "NAME=VALUE" added to (or replacing in) our environment
//   wenv <hex>        the same in UTF-8, for values the ANSI code page cannot
//                     spell; with any of these the program gets a wide
//                     environment block (CREATE_UNICODE_ENVIRONMENT), the
//                     env entries converted from the ANSI code page
//   unset <hex>       NAME removed from the environment
//   answer <word>     the next box's answer: ok cancel abort retry ignore yes
//                     no close tryagain continue help, or a button id
//   shots <hex>       directory for a 24-bit BMP of each box (box-<n>.bmp)
//   timeout <ms>      total time allowed (default 60000)
//   report <hex>      the report file to write
//
// The report is line based too, with every byte string in hex:
//
//   boxwatch 1
//   acp <code page>
//   wow64 0|1                  whether the started program runs as a 32-bit
//                              program on 64-bit Windows
//   box <n>
//   pid root|child             the started program, or a process it started
//   caption <hex>
//   text <hex>
//   capture ok|covered|unstable|unmatched|failed   (the picture the icon is
//                              told from; unmatched: no system icon showed)
//   icon error|question|warning|info|none|other
//   copies <n> <m>             copies of the screen taken; m of them showed the
//                              box uncovered and unchanged, without a system icon
//   iconscores <name>:<distance> ...   (when the pixels had to decide)
//   buttons <id> <id> ...
//   child <id> <class> <style> <visible> <hex text>   (every control)
//   picture <hex path>
//   answer <word> <id> | <word> missing | none
//   end
//   ...
//   result exit <code> | timeout | unanswered | bad-answer | start-failed <error>
//   leftover <n>                processes of the job still alive when the
//                               program ended (then ended by us), each with
//   leftover-process <hex image path>
//
// Every process the program starts is put in the same job object, so its
// boxes are watched too and a time-out ends the whole tree.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "ReportFiles.h"

namespace {

struct Job {
  std::string commandLine;
  std::string wideCommandLine;  // UTF-8
  bool hasWideCommandLine = false;
  std::string directory;
  bool hasDirectory = false;
  std::vector<std::string> env;
  std::vector<std::string> wideEnv;  // UTF-8
  std::vector<std::string> unset;
  std::vector<std::string> answers;
  std::string shots;
  std::string report;
  DWORD timeoutMs = 60000;
};

struct Control {
  int id = 0;
  std::string className;
  DWORD style = 0;
  bool visible = false;
  std::string text;
  HWND hwnd = nullptr;
};

using reportfiles::Hex;
using reportfiles::Unhex;
using reportfiles::WriteWholeFile;

bool ReadWholeFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  (void)std::fclose(f);
  return true;
}

bool ParseJob(const std::string& text, Job& job, std::string& error) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::string bytes;
    bool hexKey = key == "cmdline" || key == "wcmdline" || key == "dir" || key == "env" ||
                  key == "wenv" || key == "unset" || key == "shots" || key == "report";
    if (hexKey && !Unhex(value, bytes)) {
      error = "line " + std::to_string(lineNo) + ": bad hex";
      return false;
    }
    if (key == "cmdline") job.commandLine = bytes;
    else if (key == "wcmdline") { job.wideCommandLine = bytes; job.hasWideCommandLine = true; }
    else if (key == "dir") { job.directory = bytes; job.hasDirectory = true; }
    else if (key == "env") job.env.push_back(bytes);
    else if (key == "wenv") job.wideEnv.push_back(bytes);
    else if (key == "unset") job.unset.push_back(bytes);
    else if (key == "answer") job.answers.push_back(value);
    else if (key == "shots") job.shots = bytes;
    else if (key == "report") job.report = bytes;
    else if (key == "timeout") job.timeoutMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    else {
      error = "line " + std::to_string(lineNo) + ": unknown key " + key;
      return false;
    }
  }
  if (job.report.empty()) {
    error = "no report file";
    return false;
  }
  if (job.hasWideCommandLine && !job.commandLine.empty()) {
    error = "both cmdline and wcmdline";
    return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Our environment with the job's additions and removals. Names compare
// without regard to case, as Windows does.
std::string BuildEnvironment(const Job& job) {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsA(block);
  auto nameOf = [](const std::string& entry) {
    // Entries such as "=C:=C:\" start with '='; their name runs to the second one.
    size_t eq = entry.find('=', 1);
    return Upper(entry.substr(0, eq));
  };
  auto drop = [&](const std::string& name) {
    std::vector<std::string> kept;
    for (const auto& e : entries)
      if (nameOf(e) != Upper(name)) kept.push_back(e);
    entries.swap(kept);
  };
  for (const auto& name : job.unset) drop(name);
  for (const auto& e : job.env) {
    drop(e.substr(0, e.find('=', 1)));
    entries.push_back(e);
  }
  std::string out;
  for (const auto& e : entries) {
    out += e;
    out += '\0';
  }
  out += '\0';
  return out;
}

// Text in the given code page (CP_ACP, CP_UTF8) as UTF-16.
std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::wstring UpperWide(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return s;
}

// BuildEnvironment's block in UTF-16, for CREATE_UNICODE_ENVIRONMENT: the
// env entries come from the ANSI code page, the wenv entries from UTF-8.
std::wstring BuildWideEnvironment(const Job& job) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);
  auto nameOf = [](const std::wstring& entry) { return UpperWide(entry.substr(0, entry.find(L'=', 1))); };
  auto drop = [&](const std::wstring& name) {
    std::vector<std::wstring> kept;
    for (const auto& e : entries)
      if (nameOf(e) != UpperWide(name)) kept.push_back(e);
    entries.swap(kept);
  };
  auto add = [&](const std::wstring& e) {
    drop(e.substr(0, e.find(L'=', 1)));
    entries.push_back(e);
  };
  for (const auto& name : job.unset) drop(Widen(name, CP_ACP));
  for (const auto& e : job.env) add(Widen(e, CP_ACP));
  for (const auto& e : job.wideEnv) add(Widen(e, CP_UTF8));
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// Starts the job's program suspended: with CreateProcessW when the job has a
// wide command line, else with CreateProcessA, as before.
BOOL StartProgram(const Job& job, PROCESS_INFORMATION& pi) {
  std::string environment;
  std::wstring wideEnvironment;
  void* block = nullptr;
  DWORD flags = CREATE_SUSPENDED;
  if (job.wideEnv.empty()) {
    environment = BuildEnvironment(job);
    block = &environment[0];
  } else {
    wideEnvironment = BuildWideEnvironment(job);
    block = &wideEnvironment[0];
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  if (job.hasWideCommandLine) {
    std::wstring commandLine = Widen(job.wideCommandLine, CP_UTF8);
    std::wstring directory = Widen(job.directory, CP_ACP);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, block,
                          job.hasDirectory ? directory.c_str() : nullptr, &si, &pi);
  }
  std::vector<char> commandLine(job.commandLine.begin(), job.commandLine.end());
  commandLine.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, block,
                        job.hasDirectory ? job.directory.c_str() : nullptr, &si, &pi);
}

struct ButtonName {
  const char* word;
  int id;
};
const ButtonName kButtons[] = {
    {"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT},
    {"retry", IDRETRY},   {"ignore", IDIGNORE}, {"yes", IDYES},
    {"no", IDNO},         {"close", 8},         {"help", 9},
    {"tryagain", 10},     {"continue", 11},
};

int ButtonId(const std::string& word) {
  for (const auto& b : kButtons)
    if (word == b.word) return b.id;
  char* end = nullptr;
  long id = std::strtol(word.c_str(), &end, 10);
  if (!word.empty() && end && *end == 0 && id > 0) return static_cast<int>(id);
  return -1;
}

std::set<DWORD> JobProcesses(HANDLE job, DWORD rootPid) {
  std::set<DWORD> pids{rootPid};
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } info{};
  if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &info, sizeof info, nullptr))
    for (DWORD i = 0; i < info.list.NumberOfProcessIdsInList; ++i)
      pids.insert(static_cast<DWORD>(info.list.ProcessIdList[i]));
  return pids;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
    return 0;
  return info.ActiveProcesses;
}

// GetTickCount at which the job's time is up. Every wait for another
// process (a message sent to it, the screen lock) ends then at the latest:
// under an emulator on a loaded machine an answer can take seconds.
DWORD jobDeadline = 0;

UINT TimeLeft() {
  int left = static_cast<int>(jobDeadline - GetTickCount());
  return left > 0 ? static_cast<UINT>(left) : 1;
}

std::string ClassOf(HWND hwnd) {
  char name[256] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

// The text of a control in another process: WM_GETTEXT is marshalled across
// processes, GetWindowText of a foreign child is not.
std::string ControlText(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, TimeLeft(), &length)) return "";
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, TimeLeft(), &copied))
    return "";
  return std::string(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): EnumChildWindows hands our pointer back as an LPARAM
  auto* controls = reinterpret_cast<std::vector<Control>*>(param);
  Control c;
  c.hwnd = hwnd;
  c.id = GetDlgCtrlID(hwnd);
  c.className = ClassOf(hwnd);
  c.style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  c.visible = (c.style & WS_VISIBLE) != 0;
  c.text = ControlText(hwnd);
  controls->push_back(c);
  return TRUE;
}

bool IsStatic(const Control& c) { return _stricmp(c.className.c_str(), "Static") == 0; }
bool IsIconStatic(const Control& c) { return IsStatic(c) && (c.style & SS_TYPEMASK) == SS_ICON; }
bool IsButton(const Control& c) { return _stricmp(c.className.c_str(), "Button") == 0; }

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

enum class Capture { Ok, Covered, Unstable, Unmatched, Failed };

// How many copies a capture took, and how many of them showed the box
// uncovered and unchanged but without a system icon yet.
struct CaptureCounts {
  int copies = 0;
  int unmatched = 0;
};

const char* CaptureName(Capture c) {
  switch (c) {
    case Capture::Ok: return "ok";
    case Capture::Covered: return "covered";
    case Capture::Unstable: return "unstable";
    case Capture::Unmatched: return "unmatched";
    default: return "failed";
  }
}

// Where every box is copied off the screen: the top left corner. Boxes open
// in the middle of the one screen that the programs of a session share, on
// top of each other; at the corner, while we hold the lock that every
// boxwatch of the session takes for this, the box lies alone.
const POINT kCaptureCorner{0, 0};

struct ScreenLock {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "boxwatch-screen");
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

// Copies the box off the screen and names its icon. The box is moved to the
// capture corner for this and back afterwards. What the screen shows of a
// window lags behind what its program drew (Wine hands a window's pixels to
// the X server when the program next waits for a message, and a window that
// has just moved shows what lay there before until then), so copies are
// taken until two in a row agree, no other window lies on the box and, when
// it has an icon that only its pixels can name, the icon is one of the
// system's own drawn exactly; until `deadline` (GetTickCount) at the latest.
Capture CaptureBox(HWND box, HWND iconControl, DWORD deadline, Picture& picture, std::string& icon,
                   std::string& scores, CaptureCounts& counts) {
  IconHandle handle = ReadIconHandle(iconControl, icon);
  DWORD now = GetTickCount();
  ScreenLock lock(deadline - now < 0x80000000u ? deadline - now : 0);
  if (!lock.held) return Capture::Failed;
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
    if (handle == IconHandle::Pixels) icon = result == Capture::Ok ? seen : "other";
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  SetWindowPos(box, nullptr, home.left, home.top, 0, 0, move);
  return result;
}

struct Watch {
  Job job;
  HANDLE jobObject = nullptr;
  DWORD rootPid = 0;
  std::set<DWORD> pids;
  std::set<HWND> seen;
  size_t nextAnswer = 0;
  int boxCount = 0;
  std::string report;
  std::string stop;  // why the watch must end early, empty while all is well
};

struct FindBoxes {
  Watch* watch;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectBox(HWND hwnd, LPARAM param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): EnumWindows hands our pointer back as an LPARAM
  auto* find = reinterpret_cast<FindBoxes*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (!find->watch->pids.count(pid)) return TRUE;
  if (ClassOf(hwnd) != "#32770" || !IsWindowVisible(hwnd)) return TRUE;
  find->found.push_back(hwnd);
  return TRUE;
}

// What a box holds: its owner, caption and controls, and which of them show
// the text and the icon.
struct BoxContents {
  DWORD pid = 0;
  std::string caption;
  std::vector<Control> controls;
  int textIndex = -1;  // the control that shows the text
  HWND iconControl = nullptr;
};

BoxContents ReadBox(HWND box) {
  BoxContents b;
  GetWindowThreadProcessId(box, &b.pid);
  char caption[1024] = {};
  int captionLength = GetWindowTextA(box, caption, sizeof caption);
  b.caption.assign(caption, captionLength > 0 ? captionLength : 0);
  EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&b.controls));
  for (int i = 0; i < static_cast<int>(b.controls.size()); ++i) {
    const Control& c = b.controls[i];
    if (IsIconStatic(c)) {
      if (c.visible && !b.iconControl) b.iconControl = c.hwnd;
    } else if (IsStatic(c) && (b.textIndex < 0 || c.id == 0xFFFF)) {
      b.textIndex = i;
    }
  }
  return b;
}

// The box's icon, told from a picture of it (capture, copies, icon and the
// scores when the pixels had to decide); true when the picture is sound.
bool ReportIcon(Watch& w, HWND box, const BoxContents& b, Picture& picture) {
  // A box is given at most 15 s, and never more than the job has left.
  DWORD deadline = GetTickCount() + 15000;
  if (static_cast<int>(jobDeadline - deadline) < 0) deadline = jobDeadline;
  std::string icon, scores;
  CaptureCounts counts;
  Capture capture = CaptureBox(box, b.iconControl, deadline, picture, icon, scores, counts);
  std::string& r = w.report;
  r += std::string("capture ") + CaptureName(capture) + "\n";
  r += "copies " + std::to_string(counts.copies) + " " + std::to_string(counts.unmatched) + "\n";
  r += "icon " + icon + "\n";
  if (!scores.empty()) r += "iconscores" + scores + "\n";
  return capture == Capture::Ok;
}

// The visible buttons, then every control.
void ReportControls(Watch& w, const BoxContents& b) {
  std::string& r = w.report;
  r += "buttons";
  for (const auto& c : b.controls)
    if (IsButton(c) && c.visible) r += " " + std::to_string(c.id);
  r += "\n";
  for (const auto& c : b.controls) {
    char line[128];
    (void)std::snprintf(line, sizeof line, "child %d %s %08lx %d ", c.id, c.className.c_str(),
                  static_cast<unsigned long>(c.style), c.visible ? 1 : 0);
    r += line + Hex(c.text) + "\n";
  }
}

// Clicks the job's next answer; a box without one, or whose answer is no
// button it has, stops the watch.
void Answer(Watch& w, HWND box, const BoxContents& b) {
  std::string& r = w.report;
  if (w.nextAnswer >= w.job.answers.size()) {
    r += "answer none\nend\n";
    w.stop = "unanswered";
    return;
  }
  std::string word = w.job.answers[w.nextAnswer++];
  int id = ButtonId(word);
  HWND button = nullptr;
  for (const auto& c : b.controls)
    if (IsButton(c) && c.visible && c.id == id) button = c.hwnd;
  if (!button) {
    r += "answer " + word + " missing\nend\n";
    w.stop = "bad-answer";
    return;
  }
  r += "answer " + word + " " + std::to_string(id) + "\nend\n";
  // What a click on the button sends to the dialog.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Reports a box that has come up, then answers it.
void HandleBox(Watch& w, HWND box) {
  int n = ++w.boxCount;
  BoxContents b = ReadBox(box);
  std::string& r = w.report;
  r += "box " + std::to_string(n) + "\n";
  r += "pid " + std::string(b.pid == w.rootPid ? "root" : "child") + "\n";
  r += "caption " + Hex(b.caption) + "\n";
  r += "text " + Hex(b.textIndex >= 0 ? b.controls[b.textIndex].text : "") + "\n";
  Picture picture;
  bool captured = ReportIcon(w, box, b, picture);
  ReportControls(w, b);
  if (!w.job.shots.empty()) {
    std::string path = w.job.shots + "\\box-" + std::to_string(n) + ".bmp";
    if (captured && WriteBmp(path, picture)) r += "picture " + Hex(path) + "\n";
  }
  Answer(w, box, b);
}

void Scan(Watch& w) {
  w.pids = JobProcesses(w.jobObject, w.rootPid);
  // A box that has gone may leave its handle to a new one.
  for (auto it = w.seen.begin(); it != w.seen.end();)
    it = IsWindow(*it) ? std::next(it) : w.seen.erase(it);
  FindBoxes find{&w, {}};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&find));
  for (HWND box : find.found) {
    if (!w.stop.empty()) return;
    if (w.seen.insert(box).second) HandleBox(w, box);
  }
}

// Wine closes a desktop one second after the last program that used it has
// ended, and ends the desktop's own process (explorer.exe) with it. The next
// program that needs the desktop then starts a new desktop process as its
// own child: when that is the program under test, the desktop process lands
// in its job, is counted as left over and is ended with the job, under
// whatever else is running in the session. Held for the whole session, the
// desktop is started once, by us, and never closes between programs.
int HoldDesktop(const char* readyFile) {
  if (!GetDesktopWindow()) {
    (void)std::fprintf(stderr, "boxwatch: no desktop window (error %lu)\n", GetLastError());
    return 1;
  }
  if (!WriteWholeFile(readyFile, "ready\n")) {
    (void)std::fprintf(stderr, "boxwatch: cannot write %s\n", readyFile);
    return 3;
  }
  Sleep(INFINITE);
  return 0;
}

// Reads the job file; false, with the reason on the error stream, when it
// cannot be used.
bool LoadJob(const char* path, Job& job) {
  std::string text, error;
  if (!ReadWholeFile(path, text)) {
    (void)std::fprintf(stderr, "boxwatch: cannot read %s\n", path);
    return false;
  }
  if (!ParseJob(text, job, error)) {
    (void)std::fprintf(stderr, "boxwatch: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Starts the program suspended in a job object of its own, which ends the
// whole tree when it closes, and lets it run.
bool StartInJob(Watch& w, PROCESS_INFORMATION& pi) {
  w.jobObject = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(w.jobObject, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (!StartProgram(w.job, pi)) return false;
  AssignProcessToJobObject(w.jobObject, pi.hProcess);
  BOOL wow64 = FALSE;
  if (!IsWow64Process(pi.hProcess, &wow64)) wow64 = FALSE;
  w.report += std::string("wow64 ") + (wow64 ? "1" : "0") + "\n";
  w.rootPid = pi.dwProcessId;
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return true;
}

// Watches for boxes until the program ends, a box cannot be answered or the
// time is up; returns how it ended ("exit <code>", "timeout", ...).
std::string WatchUntilEnd(Watch& w, HANDLE process) {
  DWORD start = GetTickCount();
  jobDeadline = start + w.job.timeoutMs;
  for (;;) {
    DWORD wait = WaitForSingleObject(process, 20);
    Scan(w);
    if (!w.stop.empty()) return w.stop;
    if (wait == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      return "exit " + std::to_string(code);
    }
    if (GetTickCount() - start > w.job.timeoutMs) return "timeout";
  }
}

// Reports the processes of the tree still running after the program ended,
// ends the tree and adds the result.
void EndJob(Watch& w, HANDLE process, const std::string& result) {
  std::string leftovers;
  DWORD leftover = 0;
  if (result.compare(0, 4, "exit") == 0) {
    leftover = ActiveProcesses(w.jobObject);
    for (DWORD pid : JobProcesses(w.jobObject, w.rootPid)) {
      if (pid == w.rootPid) continue;
      HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      char image[MAX_PATH] = {};
      DWORD size = MAX_PATH;
      if (other && QueryFullProcessImageNameA(other, 0, image, &size))
        leftovers += "leftover-process " + Hex(std::string(image, size)) + "\n";
      if (other) CloseHandle(other);
    }
  }
  TerminateJobObject(w.jobObject, 1);
  WaitForSingleObject(process, 5000);
  w.report += "result " + result + "\n";
  w.report += "leftover " + std::to_string(leftover) + "\n" + leftovers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold-desktop") == 0) return HoldDesktop(argv[2]);
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: boxwatch <job file> | boxwatch --hold-desktop <ready file>\n");
    return 2;
  }
  Watch w;
  if (!LoadJob(argv[1], w.job)) return 2;
  w.report = "boxwatch 1\nacp " + std::to_string(GetACP()) + "\n";
  PROCESS_INFORMATION pi{};
  if (!StartInJob(w, pi)) {
    w.report += "result start-failed " + std::to_string(GetLastError()) + "\n";
    return WriteWholeFile(w.job.report, w.report) ? 0 : 3;
  }
  EndJob(w, pi.hProcess, WatchUntilEnd(w, pi.hProcess));
  CloseHandle(pi.hProcess);
  CloseHandle(w.jobObject);
  return WriteWholeFile(w.job.report, w.report) ? 0 : 3;
}
