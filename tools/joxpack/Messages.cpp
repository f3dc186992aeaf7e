// The messages file: the package's 211 texts as installer authors edit them.
//
//   # a comment
//   154 = Gostaria de instalar o %1 agora?
//   96 = %1.\r\n\r\nError %2: %3
//
// The text runs from the first character after "=" and the blanks that
// follow it to the end of the line, trailing blanks removed. Escapes: \r and
// \n for line breaks, \s for a space (for one at either end of a text) and
// \\ for a backslash. Identifiers not listed are empty texts.
#include <cstdio>

#include "Joxpack.h"

namespace joxpack {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::string Where(const std::string& fileName, int line) {
  return fileName + ":" + std::to_string(line) + ": ";
}

// Reads an identifier: digits, optionally after a minus sign (so that a
// negative one can be reported as out of range). -1 when it is no number.
long ParseIdentifier(const std::string& s, bool& negative) {
  negative = !s.empty() && s[0] == '-';
  std::size_t i = negative ? 1 : 0;
  if (i == s.size()) return -1;
  long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    if (value < 1000000) value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

bool ParseMessages(const std::string& utf8, const std::string& fileName,
                   std::vector<std::string>& texts, std::string& error) {
  texts.assign(kMessageCount, std::string());
  std::vector<int> givenOn(kMessageCount, 0);
  std::size_t pos = 0;
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // a byte-order mark
  int line = 0;
  while (pos < utf8.size()) {
    ++line;
    std::size_t end = utf8.find('\n', pos);
    if (end == std::string::npos) end = utf8.size();
    std::string raw = utf8.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();

    std::string content = Trim(raw);
    if (content.empty() || content[0] == '#') continue;
    std::size_t equals = content.find('=');
    if (equals == std::string::npos) {
      error = Where(fileName, line) + "expected \"<identifier> = <text>\"";
      return false;
    }
    std::string idText = Trim(content.substr(0, equals));
    bool negative;
    long id = ParseIdentifier(idText, negative);
    if (id < 0) {
      error = Where(fileName, line) + "\"" + idText + "\" is not an identifier (0 to 210)";
      return false;
    }
    if (negative || id >= kMessageCount) {
      error = Where(fileName, line) + "identifier " + idText + " is outside 0 to 210";
      return false;
    }
    if (givenOn[id]) {
      error = Where(fileName, line) + "identifier " + std::to_string(id) +
              " was already given on line " + std::to_string(givenOn[id]);
      return false;
    }
    givenOn[id] = line;

    std::string text = Trim(content.substr(equals + 1));
    std::string unescaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') {
        unescaped += text[i];
        continue;
      }
      char next = i + 1 < text.size() ? text[++i] : '\0';
      switch (next) {
        case 'r': unescaped += '\r'; break;
        case 'n': unescaped += '\n'; break;
        case 's': unescaped += ' '; break;
        case '\\': unescaped += '\\'; break;
        default:
          error = Where(fileName, line) +
                  (next ? std::string("unknown escape \"\\") + next + "\" (use \\r, \\n, \\s or \\\\)"
                        : std::string("a backslash ends the line (write \\\\ for one)"));
          return false;
      }
    }
    std::string problem;
    if (!Utf8ToCp1252(unescaped, texts[id], problem)) {
      error = Where(fileName, line) + "text " + std::to_string(id) + ": " + problem;
      return false;
    }
    if (texts[id].find('\0') != std::string::npos) {
      error = Where(fileName, line) + "text " + std::to_string(id) +
              ": a NUL character would end the text early";
      return false;
    }
    if (texts[id].size() > kMaxMessageBytes) {
      error = Where(fileName, line) + "text " + std::to_string(id) + " is " +
              std::to_string(texts[id].size()) + " bytes long; at most " +
              std::to_string(kMaxMessageBytes) + " fit its 16-bit length";
      return false;
    }
  }
  return true;
}

}  // namespace joxpack
