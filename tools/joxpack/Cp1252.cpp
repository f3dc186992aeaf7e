// Windows-1252, the code page of the package's texts.
#include <cstdio>

#include "Joxpack.h"

namespace joxpack {

namespace {

// Characters of bytes 0x80 to 0x9F. The five bytes without a character of
// their own (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters
// of the same value, as Windows converts them.
const char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t CharOf(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
}

// The byte for a character, or -1.
int ByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == c) return 0x80 + i;
  return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at pos; false for a malformed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
bool DecodeUtf8(const std::string& s, std::size_t& pos, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[pos]);
  int more;
  char32_t min;
  if (b < 0x80) {
    c = b;
    ++pos;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F, more = 1, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F, more = 2, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07, more = 3, min = 0x10000;
  } else {
    return false;
  }
  if (pos + more >= s.size()) return false;  // cut short
  for (int i = 1; i <= more; ++i) {
    unsigned char t = static_cast<unsigned char>(s[pos + i]);
    if ((t & 0xC0) != 0x80) return false;
    c = c << 6 | (t & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  pos += more + 1;
  return true;
}

}  // namespace

bool Utf8ToCp1252(const std::string& utf8, std::string& out, std::string& problem) {
  out.clear();
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c;
    if (!DecodeUtf8(utf8, pos, c)) {
      problem = "invalid UTF-8";
      return false;
    }
    int byte = ByteOf(c);
    if (byte < 0) {
      char text[64];
      (void)std::snprintf(text, sizeof text, "U+%04X cannot be written in Windows-1252",
                    static_cast<unsigned>(c));
      problem = text;
      return false;
    }
    out += static_cast<char>(byte);
  }
  return true;
}

std::string Cp1252ToUtf8(const std::string& bytes) {
  std::string out;
  for (char b : bytes) AppendUtf8(out, CharOf(static_cast<unsigned char>(b)));
  return out;
}

}  // namespace joxpack
