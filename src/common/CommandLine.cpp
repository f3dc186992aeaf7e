#include "common/CommandLine.h"

#include "common/ShortNames.h"
#include "common/Win32.h"

namespace {

constexpr char kQuote = '"';

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

// Start of the tail: past the program name, which ends at the first space
// outside double quotes, and past the spaces after it. Tabs end nothing.
const char* SkipProgramName(const char* text) {
  bool quoted = false;
  const char* p = text;
  while (*p != 0 && (*p != ' ' || quoted)) {
    if (*p == kQuote) quoted = !quoted;
    ++p;
  }
  while (*p == ' ') ++p;
  return p;
}

const char* CommandTail() { return SkipProgramName(win::GetCommandLineA()); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsSwitch(const char* param, std::size_t length, const ByteString& name) {
  if (length != name.size() + 1 || param[0] != '/') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (AsciiUpper(param[i + 1]) != AsciiUpper(name[i])) return false;
  return true;
}

// Extracts the parameter at position into buffer (kMaxParamLength bytes),
// sets length, and returns where scanning stopped; the rules are
// ExtractParam's.
const char* ScanParam(const char* position, char* buffer, std::size_t& length) {
  const char* p = position;
  for (;;) {
    if (IsBlank(static_cast<unsigned char>(*p))) {
      ++p;
    } else if (p[0] == kQuote && p[1] == kQuote) {
      p += 2;
    } else {
      break;
    }
  }

  length = 0;
  while (*p != 0 && !IsBlank(static_cast<unsigned char>(*p)) && length < kMaxParamLength) {
    if (*p == kQuote) {
      // A quoted section stays one piece: bytes beyond the limit are
      // dropped rather than left for the next parameter, where they would
      // be split up without their quotes.
      ++p;
      while (*p != 0 && *p != kQuote) {
        if (length < kMaxParamLength) buffer[length++] = *p;
        ++p;
      }
      if (*p == kQuote) ++p;
    } else {
      buffer[length++] = *p++;
    }
  }
  return p;
}

}  // namespace

ByteString GetCommandTail() { return ByteString(CommandTail()); }

const char* ExtractParam(const char* position, ByteString& param) {
  char buffer[kMaxParamLength];
  std::size_t length = 0;
  const char* p = ScanParam(position, buffer, length);
  param = ByteString(buffer, length);
  return p;
}

int CountParams() {
  const char* p = CommandTail();
  ByteString param;
  int count = 0;
  for (;;) {
    p = ExtractParam(p, param);
    if (param.empty()) return count;
    ++count;
  }
}

ByteString GetOwnPath() {
  char buffer[win::MAX_PATH];
  win::DWORD copied = win::GetModuleFileNameA(buffer, win::MAX_PATH);
  // A call that fills the whole buffer has cut the path short; a cut path
  // could name some other file, so it counts as no path at all.
  ByteString path;
  if (copied < win::MAX_PATH) path = ByteString(buffer, copied);
  // A folder whose name the code page cannot spell: the short form.
  return SpellableForm(path, ReadWideModuleFileName().get());
}

ByteString GetParamByIndex(int index) {
  if (index == 0) return GetOwnPath();
  const char* p = CommandTail();
  ByteString param;
  int number = 0;
  do {
    p = ExtractParam(p, param);
    ++number;
  } while (number != index && !param.empty());
  return param;
}

bool HasSwitch(const ByteString& name) {
  // One pass over the tail; each parameter is compared where it was
  // scanned, without a copy of its own.
  char buffer[kMaxParamLength];
  std::size_t length = 0;
  for (const char* p = ScanParam(CommandTail(), buffer, length); length != 0;
       p = ScanParam(p, buffer, length)) {
    if (EqualsSwitch(buffer, length, name)) return true;
  }
  return false;
}
