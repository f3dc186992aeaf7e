// What a message box holds (Boxes.h).
#include "Boxes.h"

#include <cstdlib>

#include "Deadline.h"

namespace boxwatch {

namespace {

// Takes a snapshot of a message box owned by another process and maps scripted answer words to
// button ids. ReadBox drives the reading: it gets the pid and caption, lets EnumChildWindows
// append one Control per child through CollectChild, and picks out the text and icon once that
// list is complete. Control texts are fetched by messages that wait no longer than TimeLeft, so
// jobDeadline must be set first.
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

// The text of a control in another process: WM_GETTEXT is marshalled across
// processes, GetWindowText of a foreign child is not.
std::string ControlText(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, TimeLeft(), &length)) return "";
  // WM_GETTEXTLENGTH leaves out the terminating zero, so the buffer gets room for it and one spare
  // byte: length 5 gives 7.
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, TimeLeft(), &copied))
    return "";
  // The reply comes from another process, so its count is capped to stay inside the buffer.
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
// The low bits of a static's style hold one type number rather than separate flags, so they are
// masked out and compared whole.
bool IsIconStatic(const Control& c) { return IsStatic(c) && (c.style & SS_TYPEMASK) == SS_ICON; }

}  // namespace

std::string ClassOf(HWND hwnd) {
  char name[256] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

bool IsButton(const Control& c) { return _stricmp(c.className.c_str(), "Button") == 0; }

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
      // The first static that is not an icon is only a provisional choice; a later one with id
      // 0xFFFF replaces it. Ids 20, 0xFFFF, 30 end with index 1.
      b.textIndex = i;
    }
  }
  return b;
}

int ButtonId(const std::string& word) {
  for (const auto& b : kButtons)
    if (word == b.word) return b.id;
  char* end = nullptr;
  long id = std::strtol(word.c_str(), &end, 10);
  // The whole word must be a positive number: "6" gives 6, while "6x", "0" and "-3" give -1.
  if (!word.empty() && end && *end == 0 && id > 0) return static_cast<int>(id);
  return -1;
}

}  // namespace boxwatch
