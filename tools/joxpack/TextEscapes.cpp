// The escaping rule of the messages file (TextEscapes.h).
#include "TextEscapes.h"

#include <cctype>

#include "Spelling.h"
#include "Unicode.h"

namespace joxpack {

std::string EscapeText(const Text& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const TextUnit& u = text[i];
    const char32_t c = u.value;
    // This test must come first: a stored byte with the value of a backslash or a line break has
    // to be written as \xHH, or UnescapeText would give it back as a character and not as a byte.
    if (u.isByte || (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) out += "\\x" + HexByte(static_cast<unsigned char>(c));
    else if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == ' ' && (i == 0 || i + 1 == text.size())) out += "\\s";
    else unicode::AppendUtf8(out, c);
  }
  return out;
}

std::string EscapeText(const std::string& utf8) {
  Text text;
  // A string that TextFromUtf8 turns down is returned unchanged, with no escapes.
  if (!TextFromUtf8(utf8, text)) return utf8;
  return EscapeText(text);
}

Problem UnescapeText(const std::string& escaped, Text& out, std::size_t firstColumn, std::size_t* problemColumn) {
  out.clear();
  std::size_t column = firstColumn;
  for (std::size_t i = 0; i < escaped.size(); ++column) {
    char32_t c;
    if (!unicode::DecodeUtf8(escaped, i, c)) {
      if (problemColumn) *problemColumn = column;
      return Fail("not UTF-8");
    }
    if (c != '\\') {
      out.push_back({c, false, column});
      continue;
    }
    const std::size_t escapeColumn = column;
    const char next = i < escaped.size() ? escaped[i++] : '\0';
    ++column;
    switch (next) {
      case 'r': out.push_back({'\r', false, escapeColumn}); break;
      case 'n': out.push_back({'\n', false, escapeColumn}); break;
      case 't': out.push_back({'\t', false, escapeColumn}); break;
      case 's': out.push_back({' ', false, escapeColumn}); break;
      case '\\': out.push_back({'\\', false, escapeColumn}); break;
      case 'x': {
        unsigned value = 0;
        int digits = 0;
        for (; digits < 2 && i < escaped.size() && std::isxdigit(static_cast<unsigned char>(escaped[i])); ++digits, ++i)
          value = value * 16 + static_cast<unsigned>(std::stoi(std::string(1, escaped[i]), nullptr, 16));
        if (digits != 2) {
          if (problemColumn) *problemColumn = escapeColumn;
          return Fail("\\x needs two hexadecimal digits (\\x01 to \\xFF)");
        }
        column += 2;
        out.push_back({value, true, escapeColumn});
        break;
      }
      default:
        if (problemColumn) *problemColumn = escapeColumn;
        return Fail(next ? std::string("unknown escape \"\\") + next + "\" (use \\r, \\n, \\t, \\s, \\xHH or \\\\)"
                         : std::string("a backslash ends the line (write \\\\ for one)"));
    }
  }
  return Problem();
}

}  // namespace joxpack
