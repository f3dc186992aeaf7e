#include "common/ShortNames.h"

namespace {

// Longest name the wide calls give, in characters with the NUL.
constexpr win::DWORD kLongestWideName = 32768;

// Reads a wide name through call(buffer, size), which answers as the
// system's calls do: the length without the NUL when the name fits; when it
// does not, the size it needs or (GetModuleFileNameW) the buffer's size;
// 0 on failure.
template <typename Call>
WideText ReadWide(Call call) {
  win::DWORD size = 256;
  while (size <= kLongestWideName) {
    WideText buffer(static_cast<win::WCHAR*>(MemAlloc(size * sizeof(win::WCHAR))));
    win::DWORD n = call(buffer.get(), size);
    if (n == 0) break;
    if (n < size) return buffer;
    size = n > size ? n : 2 * size;
  }
  return WideText();
}

// Whether the ANSI code page spells the text exactly, without a default
// character or a look-alike. A failed conversion spells nothing.
bool SpelledExactly(const win::WCHAR* text) {
  win::BOOL usedDefault = 0;
  return win::WideCharToMultiByte(text, -1, nullptr, 0, &usedDefault) > 0 && !usedDefault;
}

// The short form of a wide path in ANSI; empty when there is none that the
// code page spells exactly in fewer than MAX_PATH bytes. A volume without
// short names gives the path back as it is.
ByteString ShortAnsiForm(const win::WCHAR* path) {
  // A short form longer than this would not fit MAX_PATH bytes either.
  win::WCHAR shortPath[win::MAX_PATH];
  win::DWORD length = win::GetShortPathNameW(path, shortPath, win::MAX_PATH);
  if (length == 0 || length >= win::MAX_PATH) return ByteString();
  char buffer[win::MAX_PATH];
  win::BOOL usedDefault = 0;
  int size = win::WideCharToMultiByte(shortPath, -1, buffer, win::MAX_PATH, &usedDefault);
  if (size <= 0 || usedDefault) return ByteString();
  return ByteString(buffer, static_cast<std::size_t>(size) - 1);
}

}  // namespace

WideText ReadWideModuleFileName() {
  return ReadWide([](win::WCHAR* buffer, win::DWORD size) { return win::GetModuleFileNameW(buffer, size); });
}

WideText ReadWideEnvironmentVariable(const char* name) {
  // The names the loader reads are ASCII.
  win::WCHAR wideName[16];
  std::size_t i = 0;
  for (; name[i] != 0 && i + 1 < sizeof wideName / sizeof wideName[0]; ++i)
    wideName[i] = static_cast<unsigned char>(name[i]);
  wideName[i] = 0;
  return ReadWide([&wideName](win::WCHAR* buffer, win::DWORD size) {
    return win::GetEnvironmentVariableW(wideName, buffer, size);
  });
}

ByteString SpellableForm(const ByteString& ansi, const win::WCHAR* wide) {
  if (!wide || (!ansi.empty() && SpelledExactly(wide))) return ansi;
  ByteString shortForm = ShortAnsiForm(wide);
  return shortForm.empty() ? ansi : shortForm;
}
