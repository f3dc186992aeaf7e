// The messages file read into the package's texts (MessagesFile.h).
#include "MessagesFile.h"

#include <algorithm>
#include <deque>

#include "Spelling.h"
#include "TextEscapes.h"
#include "Unicode.h"
#include "messages/MsgIDs.h"

namespace joxpack {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// What is wrong on a line of the file, and at a column of it when column
// is not 0: "<fileName>:<line>[:<column>]: <what>".
Problem AtLine(const std::string& fileName, int line, const std::string& what, std::size_t column = 0) {
  return FailAt(fileName, static_cast<unsigned>(line),
                fileName + ":" + std::to_string(line) + (column ? ":" + std::to_string(column) : "") + ": " + what);
}

// The number of characters in utf8[0, end) (the file is valid UTF-8 by now).
std::size_t Characters(const std::string& utf8, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < end; ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// A file in another encoding than UTF-8, described without its bytes.
Problem CheckEncoding(const std::string& bytes, const std::string& fileName) {
  auto refuse = [&](const std::string& found) {
    return FailAt(fileName, 0, fileName + ": the file is " + found + "; save it as UTF-8");
  };
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return refuse("UTF-16 little-endian (it starts with the byte-order mark FF FE)");
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return refuse("UTF-16 big-endian (it starts with the byte-order mark FE FF)");
  std::size_t sample = std::min<std::size_t>(bytes.size(), 4096) & ~std::size_t{1};
  std::size_t evenNuls = 0, oddNuls = 0;
  for (std::size_t i = 0; i < sample; ++i)
    if (bytes[i] == '\0') ++(i % 2 ? oddNuls : evenNuls);
  // A messages file in UTF-8 holds no zero bytes; in UTF-16 each of its
  // ASCII characters (the identifiers, "=", the line ends) has one, on the
  // same side of each pair, however few of its texts' characters are ASCII.
  const std::size_t nuls = evenNuls + oddNuls;
  if (sample >= 2 && nuls >= 2 && std::max(evenNuls, oddNuls) * 10 >= nuls * 9)
    return refuse(oddNuls >= evenNuls ? "UTF-16 little-endian without a byte-order mark (every other byte is zero)"
                                      : "UTF-16 big-endian without a byte-order mark (every other byte is zero)");
  int line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    const std::size_t at = i;
    if (!unicode::DecodeUtf8(bytes, i, c))
      return AtLine(fileName, line,
                    "not UTF-8 (byte 0x" + HexByte(static_cast<unsigned char>(bytes[at])) +
                        "); save the file as UTF-8 and name its texts' code page with \"codepage = N\"",
                    Characters(bytes.substr(lineStart), at - lineStart) + 1);
    if (c == '\n') {
      ++line;
      lineStart = i;
    }
  }
  return Problem();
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

// One line of the file, cut into its parts.
struct Line {
  int number;
  std::string raw;      // without the line end
  std::string key;      // before "=", trimmed
  std::string value;    // after "=", trimmed
  std::size_t valueColumn;  // of value's first character
};

bool IsCodePageLine(const Line& line) {
  std::string key = line.key;
  std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return key == "codepage";
}

// The texts of a file, once its code page is known, and the product's name
// beside them.
class TextLines {
 public:
  TextLines(const std::string& fileName, int codePage) : fileName_(fileName), codePage_(codePage) {}

  // Converts one text; characters the code page cannot hold are noted and
  // the conversion goes on, so that one run lists them all.
  Problem Convert(const Line& line, long id, std::string& bytes) {
    Text text;
    std::size_t column = 0;
    if (Problem problem = UnescapeText(line.value, text, line.valueColumn, &column))
      return AtLine(fileName_, line.number, problem.Text(), column);
    std::vector<Unwritable> unwritable;
    bytes = EncodeText(codePage_, text, unwritable);
    for (const Unwritable& u : Marked(text, unwritable))
      Note(fileName_ + ":" + std::to_string(line.number) + ":" + std::to_string(u.column) + ": text " +
               std::to_string(id) + ": ",
           u, fileLines_, fileElsewhere_);
    if (!count_ && !unwritable.empty()) firstLine_ = line.number;
    count_ += unwritable.size();
    // Those with characters refused first: they rule most code pages out
    // at once (Suggestion).
    texts_.insert(unwritable.empty() ? texts_.end() : texts_.begin(), std::move(text));
    return Problem();
  }

  // The product's name, into the same code page.
  void ConvertName(const Text& name, std::string& bytes) {
    name_ = &name;
    std::vector<Unwritable> unwritable;
    bytes = EncodeText(codePage_, name, unwritable);
    for (const Unwritable& u : Marked(name, unwritable))
      Note("--name: character " + std::to_string(u.column) + ": ", u, nameLines_, nameElsewhere_);
  }

  // The name's lines alone, for a file that failed before its texts were
  // all read: none when the name has no character noted.
  Problem NameLines() const {
    return nameLines_.empty() ? Problem() : Fail(nameLines_.substr(0, nameLines_.size() - 1));
  }

  // Every character noted, or none: the code pages that would hold the
  // texts whole, the file's characters and their count, the name's. It is
  // about the file (and the line of its first character noted) unless only
  // the name's characters are listed.
  Problem Unwritables() const {
    if (!count_ && nameLines_.empty()) return Problem();
    const std::string suggestion = Suggestion();
    std::string text = suggestion + fileLines_;
    if (count_) {
      text += fileName_ + ": " + std::to_string(count_) + (count_ == 1 ? " character" : " characters") +
              " cannot be written in " + CodePageName(codePage_);
      // Naming another code page helps only when one holds them.
      if (fileElsewhere_)
        text += "; name the texts' code page with \"codepage = N\" in the file or --codepage";
      else
        text += count_ == 1 ? "; no Windows ANSI code page holds it" : "; no Windows ANSI code page holds them";
      text += "\n";
    }
    text += nameLines_;
    text.pop_back();
    if (!count_ && suggestion.empty()) return Fail(text);
    return FailAt(fileName_, static_cast<unsigned>(firstLine_), text);
  }

 private:
  std::vector<Unwritable>& Marked(const Text& text, std::vector<Unwritable>& unwritable) const {
    if (!unwritable.empty()) MarkElsewhere(codePage_, text, unwritable);
    return unwritable;
  }

  void Note(const std::string& where, const Unwritable& u, std::string& lines, bool& elsewhere) {
    lines += where + CannotBeWritten(codePage_, u) + "\n";
    elsewhere = elsewhere || u.elsewhere;
  }

  // The other code pages that hold the texts and the name whole, as one
  // line, or empty. Those of one byte a character are named first: where
  // one of them holds everything, its users are those the texts are for
  // (the double-byte code pages hold Cyrillic and Greek letters too).
  std::string Suggestion() const {
    if (!fileElsewhere_ && !nameElsewhere_) return std::string();
    std::vector<const Text*> all;
    if (name_) all.push_back(name_);
    for (const Text& text : texts_) all.push_back(&text);
    std::vector<int> holding, singleByte;
    for (int codePage : CodePagesHolding(all)) {
      if (codePage == codePage_) continue;
      holding.push_back(codePage);
      if (!IsDoubleByteCodePage(codePage)) singleByte.push_back(codePage);
    }
    const std::vector<int>& named = singleByte.empty() ? holding : singleByte;
    if (named.empty()) return std::string();
    std::string pages;
    for (std::size_t i = 0; i < named.size(); ++i)
      pages += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + CodePageName(named[i]);
    const bool one = named.size() == 1;
    const std::string number = one ? std::to_string(named[0]) : std::string("N");
    return fileName_ + ": " + pages + (one ? " holds" : " each hold") + " every character of the texts" +
           (name_ ? " and of --name" : "") + ": name " + (one ? "it" : "one") + " with \"codepage = " + number +
           "\" in the file or --codepage " + number + "\n";
  }

  std::string fileName_;
  int codePage_;
  std::string fileLines_, nameLines_;  // a line each, "\n" after each
  std::size_t count_ = 0;              // the file's
  int firstLine_ = 0;                  // of the file's first character noted
  std::deque<Text> texts_;  // those with characters refused first
  const Text* name_ = nullptr;
  // Some character noted, of the file or of the name, is in another code page.
  bool fileElsewhere_ = false, nameElsewhere_ = false;
};

// The lines of the file that are not blank or comments, cut into their
// parts, up to one that is none (without "=", or with a control character):
// its problem.
Problem CutLines(const std::string& utf8, const std::string& fileName, std::vector<Line>& lines) {
  std::size_t pos = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
  for (int number = 1; pos < utf8.size(); ++number) {
    std::size_t end = utf8.find('\n', pos);
    if (end == std::string::npos) end = utf8.size();
    Line line{number, utf8.substr(pos, end - pos), {}, {}, 0};
    pos = end + 1;
    if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
    std::string content = Trim(line.raw);
    if (content.empty() || content[0] == '#') continue;
    // A control character goes into a text only written as an escape; a CR
    // inside a line is most likely a file whose lines end in CR alone.
    for (std::size_t i = 0; i < line.raw.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line.raw[i]);
      if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == 0) continue;  // a NUL has its own message
      const std::size_t column = Characters(line.raw, i) + 1;
      if (c == '\r')
        return AtLine(fileName, number,
                      "a carriage return (CR) inside the line: if the file's lines end in CR alone, save it with LF "
                      "or CRLF line ends; a line break in a text is written \\r\\n",
                      column);
      return AtLine(fileName, number,
                    "the control character 0x" + HexByte(c) + " as it is; write it as \\x" + HexByte(c) +
                        " if the text needs it, or remove it",
                    column);
    }
    std::size_t equals = line.raw.find('=');
    if (equals == std::string::npos) return AtLine(fileName, number, "expected \"<identifier> = <text>\"");
    line.key = Trim(line.raw.substr(0, equals));
    std::size_t start = equals + 1;
    while (start < line.raw.size() && IsBlank(line.raw[start])) ++start;
    line.value = Trim(line.raw.substr(start));
    line.valueColumn = Characters(line.raw, start) + 1;
    lines.push_back(line);
  }
  return Problem();
}

// The code page the file names, before its first text; it is the texts'
// unless codePage (not 0) says otherwise.
Problem ReadCodePage(const std::vector<Line>& lines, const std::string& fileName, int codePage, ParsedMessages& out) {
  bool textSeen = false;
  for (const Line& line : lines) {
    if (!IsCodePageLine(line)) {
      textSeen = true;
      continue;
    }
    if (textSeen) return AtLine(fileName, line.number, "\"codepage\" must come before the first text");
    if (out.namedInFile) return AtLine(fileName, line.number, "\"codepage\" is given twice");
    int named = 0;
    if (Problem problem = ParseCodePage(line.value, named)) return AtLine(fileName, line.number, problem.Text());
    out.namedInFile = true;
    if (!codePage) out.codePage = named;
  }
  return Problem();
}

// The identifier of a text line, checked: once in the file, within 0 to
// 210.
Problem TextIdentifier(const Line& line, const std::string& fileName, std::vector<int>& givenOn, long& id) {
  bool negative;
  id = ParseIdentifier(line.key, negative);
  if (id < 0) return AtLine(fileName, line.number, "\"" + line.key + "\" is not an identifier (0 to 210)");
  if (negative || id >= kMessageCount)
    return AtLine(fileName, line.number, "identifier " + line.key + " is outside 0 to 210");
  if (givenOn[id])
    return AtLine(fileName, line.number,
                  "identifier " + std::to_string(id) + " was already given on line " + std::to_string(givenOn[id]));
  givenOn[id] = line.number;
  return Problem();
}

// One text line into its text in the code page (out.texts).
Problem ReadText(const Line& line, const std::string& fileName, std::vector<int>& givenOn, TextLines& texts,
                 ParsedMessages& out) {
  long id = 0;
  JOXPACK_TRY(TextIdentifier(line, fileName, givenOn, id));
  std::string& bytes = out.texts[id];
  JOXPACK_TRY(texts.Convert(line, id, bytes));
  if (bytes.find('\0') != std::string::npos)
    return AtLine(fileName, line.number, "text " + std::to_string(id) + ": a NUL character would end the text early");
  if (bytes.size() > kMaxMessageBytes)
    return AtLine(fileName, line.number,
                  "text " + std::to_string(id) + " is " + std::to_string(bytes.size()) + " bytes long; at most " +
                      std::to_string(kMaxMessageBytes) + " fit its 16-bit length");
  return Problem();
}

// Every text line into its text in the code page, and the name; the
// characters they cannot hold are listed all at once at the end. A line
// that cannot be read at all ends the reading: after it only the name's
// characters are listed.
Problem ReadTexts(const std::vector<Line>& lines, const std::string& fileName, const Text* name, ParsedMessages& out) {
  TextLines texts(fileName, out.codePage);
  if (name) texts.ConvertName(*name, out.name);
  std::vector<int> givenOn(kMessageCount, 0);
  for (const Line& line : lines) {
    if (IsCodePageLine(line)) continue;
    if (Problem problem = ReadText(line, fileName, givenOn, texts, out)) return Join(std::move(problem), texts.NameLines());
  }
  return texts.Unwritables();
}

// The texts the loader shows that are missing or empty, as one warning.
void WarnMissing(const ParsedMessages& parsed, const std::string& fileName, std::vector<std::string>& warnings) {
  std::string missing;
  // Message 108 is left out: only Win32s, which the loader refuses with it,
  // would show it.
  for (const LoaderMessage& m : kLoaderMessages)
    if (m.everywhere && parsed.texts[m.id].empty())
      missing += std::string(missing.empty() ? "" : ", ") + std::to_string(m.id) + " (" + m.name + ")";
  if (!missing.empty())
    warnings.push_back(fileName + ": texts the loader shows are missing or empty: " + missing +
                       "; users would see empty boxes or captions");
}

}  // namespace

Problem ParseMessages(const std::string& utf8, const std::string& fileName, int codePage, ParsedMessages& out,
                      std::vector<std::string>* warnings, const std::string* name) {
  out.texts.assign(kMessageCount, std::string());
  out.codePage = codePage ? codePage : kDefaultCodePage;
  out.namedInFile = false;
  out.name.clear();
  Text nameText;
  const bool nameRead = name && TextFromUtf8(*name, nameText);
  std::vector<Line> lines;
  // The code page first: every text is converted into it.
  Problem problem = CheckEncoding(utf8, fileName);
  if (!problem) problem = CutLines(utf8, fileName, lines);
  const bool cut = !problem;
  if (!problem) problem = ReadCodePage(lines, fileName, codePage, out);
  bool known = !problem || codePage != 0;
  // A line that is none stops the cutting; the lines before it settle the
  // code page once a text is among them (its own problem aside: the
  // cutting's is the one reported).
  if (!cut && !known && std::any_of(lines.begin(), lines.end(), [](const Line& l) { return !IsCodePageLine(l); }))
    known = !ReadCodePage(lines, fileName, codePage, out);
  if (!problem) {
    problem = ReadTexts(lines, fileName, nameRead ? &nameText : nullptr, out);
  } else if (known && nameRead) {
    // The file failed before its texts: the name all the same, once the
    // code page it goes into is known.
    TextLines alone(fileName, out.codePage);
    alone.ConvertName(nameText, out.name);
    problem = Join(std::move(problem), alone.NameLines());
  }
  if (name && !nameRead) problem = Join(std::move(problem), Fail("--name: not UTF-8"));
  if (problem) return problem;
  if (warnings) WarnMissing(out, fileName, *warnings);
  return Problem();
}

Problem ParseMessages(const std::string& utf8, const std::string& fileName, std::vector<std::string>& texts,
                      std::vector<std::string>* warnings) {
  ParsedMessages parsed;
  Problem problem = ParseMessages(utf8, fileName, 0, parsed, warnings);
  texts = std::move(parsed.texts);
  return problem;
}

}  // namespace joxpack
