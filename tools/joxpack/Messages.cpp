// The messages file: the package's 211 texts as installer authors edit them.
//
//   # a comment
//   154 = Gostaria de instalar o %1 agora?
//   96 = %1.\r\n\r\nError %2: %3
//
// The text runs from the first character after "=" and the blanks that
// follow it to the end of the line, trailing blanks removed. Escapes: \r,
// \n and \t, \s for a space (for one at either end of a text), \xHH for
// the character U+00HH and \\ for a backslash. Identifiers not listed are
// empty texts.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Joxpack.h"
#include "messages/MsgIDs.h"

namespace joxpack {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  // The kept part is [begin, end). For a string of blanks only, begin reaches end and the result
  // is empty.
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::string Where(const std::string& fileName, int line) {
  return fileName + ":" + std::to_string(line) + ": ";
}

// Always "0x" and two digits, as in "0x0A"; EscapeText cuts the first two characters off to build
// its \x escapes.
std::string HexByte(unsigned char c) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// The length of the UTF-8 sequence at bytes[i], or 0 when it is not one.
std::size_t Utf8Length(const std::string& bytes, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) return 1;
  // The lead byte alone sets the length. Continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which
  // could only start overlong forms, and everything above 0xF4 give 0.
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // This also refuses a sequence cut off by the end of the bytes, so the reads below stay in
  // range.
  if (!n || i + n > bytes.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return 0;
  unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
  // Some lead bytes narrow the second byte further: after E0 and F0 a low one would be an overlong
  // form, after ED a high one would be a surrogate, and after F4 a high one would lie beyond
  // U+10FFFF.
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
    return 0;
  return n;
}

// A file in another encoding than UTF-8, described without its bytes.
bool CheckEncoding(const std::string& bytes, const std::string& fileName, std::string& error) {
  auto refuse = [&](const std::string& found) {
    error = fileName + ": the file is " + found + "; save it as UTF-8";
    return false;
  };
  // The marks are looked for first because FF and FE are not valid UTF-8 either, and the loop
  // below would call such a file Windows-1252 or Latin-1.
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return refuse("UTF-16 little-endian (it starts with the byte-order mark FF FE)");
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return refuse("UTF-16 big-endian (it starts with the byte-order mark FE FF)");
  // At most 4096 bytes are sampled, rounded down to an even count so that both halves of each
  // 16-bit unit are counted equally.
  std::size_t sample = std::min<std::size_t>(bytes.size(), 4096) & ~std::size_t{1};
  std::size_t evenNuls = 0, oddNuls = 0;
  for (std::size_t i = 0; i < sample; ++i)
    if (bytes[i] == '\0') ++(i % 2 ? oddNuls : evenNuls);
  // ASCII text in UTF-16 has one zero byte in each pair: "A" is 41 00 in little-endian, a zero at
  // an odd position, and 00 41 in big-endian. A quarter of the sample being zero is enough, 1024
  // of 4096 bytes, so text with many non-Latin characters can still be recognised.
  if (sample >= 2 && (evenNuls + oddNuls) * 4 >= sample)
    return refuse(oddNuls >= evenNuls ? "UTF-16 little-endian without a byte-order mark (every other byte is zero)"
                                      : "UTF-16 big-endian without a byte-order mark (every other byte is zero)");
  int line = 1;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = Utf8Length(bytes, i);
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      std::string guess;
      // From 0xA0 up Windows-1252 and Latin-1 agree, so one character can be shown for both. Below
      // that they differ, and no guess is made.
      if (c >= 0xA0) {
        guess = " (in Windows-1252 and Latin-1 that is \"";
        guess += Cp1252ToUtf8(std::string(1, static_cast<char>(c)));
        guess += "\")";
      }
      error = fileName + ":" + std::to_string(line) + ": invalid UTF-8 (byte " + HexByte(c);
      error += guess;
      error += "): the file looks like Windows-1252 or Latin-1; save it as UTF-8";
      return false;
    }
    if (bytes[i] == '\n') ++line;
    i += n;
  }
  return true;
}

// Reads an identifier: digits, optionally after a minus sign (so that a
// negative one can be reported as out of range). -1 when it is no number.
long ParseIdentifier(const std::string& s, bool& negative) {
  negative = !s.empty() && s[0] == '-';
  std::size_t i = negative ? 1 : 0;
  // Neither an empty string nor a lone minus sign is a number.
  if (i == s.size()) return -1;
  long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    // Digits stop counting once the value reaches 1,000,000, so it never exceeds 9,999,999 and
    // cannot overflow a 32-bit long. It is still far above the highest identifier, so a very long
    // number is reported as out of range. The remaining characters are still checked to be digits.
    if (value < 1000000) value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

bool ParseMessages(const std::string& utf8, const std::string& fileName,
                   std::vector<std::string>& texts, std::string& error,
                   std::vector<std::string>* warnings) {
  // Every identifier gets an empty text first, so those the file leaves out stay empty. After a
  // failure the texts may be partly filled, and only the return value tells.
  texts.assign(kMessageCount, std::string());
  if (!CheckEncoding(utf8, fileName, error)) return false;
  // Holds the line each identifier was given on. Lines count from 1, so 0 means not given yet.
  std::vector<int> givenOn(kMessageCount, 0);
  std::size_t pos = 0;
  // Left in place, the mark would become part of the first line and spoil its identifier or hide
  // its "#".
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
    // Only the first "=" separates, so a text may hold more of them: "12 = a=b" gives text 12 the
    // value "a=b".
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
    // The sign is tested on its own because ParseIdentifier returns the digits without it: "-5"
    // comes back as 5. This check must come before id is used as an index below.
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

    // Trimming comes before unescaping, so a blank written as \s or \t at either end of the text
    // survives.
    std::string text = Trim(content.substr(equals + 1));
    std::string unescaped, problem;
    // The escapes are resolved into UTF-8 first, so a character written as \xE9 and one typed
    // directly go through the same conversion below.
    if (!UnescapeText(text, unescaped, problem)) {
      error = Where(fileName, line) + problem;
      return false;
    }
    if (!Utf8ToCp1252(unescaped, texts[id], problem)) {
      error = Where(fileName, line) + "text " + std::to_string(id) + ": " + problem;
      return false;
    }
    // Checked after the conversion, which catches both a \x00 escape and a NUL byte that stood in
    // the file itself.
    if (texts[id].find('\0') != std::string::npos) {
      error = Where(fileName, line) + "text " + std::to_string(id) +
              ": a NUL character would end the text early";
      return false;
    }
    // The limit applies to the converted bytes, not to the longer UTF-8 form in the file.
    if (texts[id].size() > kMaxMessageBytes) {
      error = Where(fileName, line) + "text " + std::to_string(id) + " is " +
              std::to_string(texts[id].size()) + " bytes long; at most " +
              std::to_string(kMaxMessageBytes) + " fit its 16-bit length";
      return false;
    }
  }
  // A text given as nothing after "=" counts as missing just like one not listed. This only adds a
  // warning; the parse still succeeds.
  std::string missing;
  // Message 108 is left out: only Win32s, which the loader refuses with it,
  // would show it.
  for (const LoaderMessage& m : kLoaderMessages)
    if (m.everywhere && texts[m.id].empty())
      missing += std::string(missing.empty() ? "" : ", ") + std::to_string(m.id) + " (" + m.name + ")";
  if (warnings && !missing.empty())
    warnings->push_back(fileName + ": texts the loader shows are missing or empty: " + missing +
                        "; users would see empty boxes or captions");
  return true;
}

// The counterpart of UnescapeText. Spaces are escaped only as the first or last character, where
// ParseMessages would trim them. The characters U+0080 to U+009F take two bytes in UTF-8, C2 and
// then the value itself, so that branch writes the second byte as \xHH and steps over it. Other
// characters beyond ASCII pass through byte by byte.
std::string EscapeText(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == ' ' && (i == 0 || i + 1 == utf8.size())) out += "\\s";
    else if (c < 0x20 || c == 0x7F) out += "\\x" + HexByte(c).substr(2);
    else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(utf8[i + 1]) <= 0x9F)
      out += "\\x" + HexByte(static_cast<unsigned char>(utf8[++i])).substr(2);
    else out += static_cast<char>(c);
  }
  return out;
}

bool UnescapeText(const std::string& text, std::string& out, std::string& problem) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // NUL stands for a backslash with nothing after it, and the default case below turns it into
    // its own message.
    char next = i + 1 < text.size() ? text[++i] : '\0';
    switch (next) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // Exactly two digits are taken, and a third is ordinary text: \x41B gives "AB". Values
        // from 0x80 become two UTF-8 bytes, so \xE9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29).
        unsigned value = 0;
        int digits = 0;
        for (; digits < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])); ++digits)
          value = value * 16 + static_cast<unsigned>(std::stoi(std::string(1, text[++i]), nullptr, 16));
        if (digits != 2) {
          problem = "\\x needs two hexadecimal digits (\\x01 to \\xFF)";
          return false;
        }
        // The character U+00HH in UTF-8.
        if (value < 0x80) out += static_cast<char>(value);
        else out += std::string{static_cast<char>(0xC0 | value >> 6), static_cast<char>(0x80 | (value & 0x3F))};
        break;
      }
      default:
        problem = next ? std::string("unknown escape \"\\") + next + "\" (use \\r, \\n, \\t, \\s, \\xHH or \\\\)"
                       : std::string("a backslash ends the line (write \\\\ for one)");
        return false;
    }
  }
  return true;
}

// These are advice only, and several can apply to one name. A line break takes precedence over the
// control-character warning, so a name with both gets just the first of the two.
std::vector<std::string> NameWarnings(const std::string& name) {
  std::vector<std::string> warnings;
  if (name.empty()) warnings.push_back("the name is empty; the start-up question would name no product");
  if (name.find_first_of("\r\n") != std::string::npos)
    warnings.push_back("the name holds a line break; the start-up question would break the line there");
  else if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    warnings.push_back("the name holds control characters, which the start-up question shows as boxes or not at all");
  // A name of exactly kNameLengthWarning characters gets no warning.
  if (name.size() > kNameLengthWarning)
    warnings.push_back("the name has " + std::to_string(name.size()) + " characters; the start-up question shows it "
                       "wrapped over several lines (more than " + std::to_string(kNameLengthWarning) +
                       " characters do not read well as a product name)");
  return warnings;
}

}  // namespace joxpack
