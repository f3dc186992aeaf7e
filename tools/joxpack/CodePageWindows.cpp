// Windows' own conversion, one character at a time.
#include <windows.h>

#include "CodePageSystem.h"

namespace joxpack {

// Converts a single character each way through wchar_t, which holds UTF-16 here, so a character
// above U+FFFF travels as a surrogate pair; both functions write their result only on success.
bool SystemEncode(int codePage, char32_t c, std::string& bytes) {
  wchar_t wide[2];
  int units = 1;
  if (c >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600: the upper bits give 0xD83D, the lower ten 0xDE00.
    wide[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    wide[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    units = 2;
  } else {
    wide[0] = static_cast<wchar_t>(c);
  }
  char out[8];
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide, units, out,
                                    sizeof out, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  bytes.assign(out, static_cast<std::size_t>(n));
  return true;
}

bool SystemDecode(int codePage, const char* bytes, std::size_t size, char32_t& c) {
  wchar_t wide[4];
  const int n = MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size),
                                    wide, 4);
  // Rejects a lone surrogate, which is half a character; two units count only as a high and low
  // pair.
  if (n == 1 && (wide[0] < 0xD800 || wide[0] > 0xDFFF)) {
    c = wide[0];
    return true;
  }
  if (n == 2 && wide[0] >= 0xD800 && wide[0] <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF) {
    c = 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00);
    return true;
  }
  return false;
}

}  // namespace joxpack
