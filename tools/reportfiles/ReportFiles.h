// The line-based files of the end-to-end tests' Windows helpers (boxwatch's
// script and report, the stand-in engine's report): byte strings as
// lower-case hexadecimal text and back, so that bytes that must survive
// exactly (command lines, paths, box texts) do, and a whole file written at
// once.
#pragma once

#include <cstdio>
#include <string>

namespace reportfiles {

// Two lower-case hex digits for each byte.
inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The bytes of hex text (digits in either case); false for an odd length or
// a character that is no hex digit.
inline bool Unhex(const std::string& hex, std::string& out) {
  out.clear();
  if (hex.size() % 2) return false;
  for (std::string::size_type i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + d;
    }
    out += static_cast<char>(value);
  }
  return true;
}

// Writes text as the whole file at path; false when any of it fails.
inline bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace reportfiles
