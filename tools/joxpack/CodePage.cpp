#include "CodePage.h"

#include <algorithm>
#include <cstdio>

#include "CodePageSystem.h"
#include "Unicode.h"

namespace joxpack {

namespace {

struct CodePageInfo {
  const char* script;
  int number;
  bool doubleByte;
};

// The supported code pages, ascending: the one list of them. The help, the
// errors, the man page (make_manpage.py) and the tests (code_pages.py) take
// it from here; a new code page is a row here and a messages file in its
// language (tools/joxpack/messages, the authors' guide's table).
const CodePageInfo kCodePages[] = {
    {"Thai", 874, false},
    {"Japanese, Shift-JIS", 932, true},
    {"Simplified Chinese, GBK", 936, true},
    {"Korean", 949, true},
    {"Traditional Chinese, Big5", 950, true},
    {"Central European", 1250, false},
    {"Cyrillic", 1251, false},
    {"Western European", 1252, false},
    {"Greek", 1253, false},
    {"Turkish", 1254, false},
    {"Hebrew", 1255, false},
    {"Arabic", 1256, false},
    {"Baltic", 1257, false},
    {"Vietnamese", 1258, false},
};

const CodePageInfo* Find(int codePage) {
  for (const CodePageInfo& info : kCodePages)
    if (info.number == codePage) return &info;
  return nullptr;
}

bool IsC1Control(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// Characters that belong to no code page here because the C library and
// Windows disagree on them (their tables of every code page are compared
// by tests/e2e/test_code_pages.py, which fails on any other difference):
//   - the private use area, which Windows gives the user-defined rows of
//     936, 949 and 950 and the C library leaves undefined; what users see of
//     it depends on the fonts of their system anyway;
//   - U+05BA in 1255, at 0xCA for Windows, undefined for the C library;
//   - four box-drawing characters that 950 holds twice, and that the two
//     write as different pairs.
bool Disputed(int codePage, char32_t c) {
  if (c >= 0xE000 && c <= 0xF8FF) return true;
  if (codePage == 1255) return c == 0x05BA;
  if (codePage == 950) return c == 0x2550 || c == 0x255E || c == 0x2561 || c == 0x256A;
  return false;
}

// Characters that no code page holds, and what texts of their language
// write in their stead in the code page their users' systems are set to
// (tests/joxpack/CodePageAdviceTest.cpp checks both against the
// conversion).
struct Substitute {
  char32_t character;
  char32_t instead;
  int codePage;
  const char* language;
  const char* what;  // the substitute, described
};

const Substitute kSubstitutes[] = {
    // Romanian's letters with a comma below: texts in 1250 write them
    // with a cedilla.
    {0x0218, 0x015E, 1250, "Romanian", "S with a cedilla"},
    {0x0219, 0x015F, 1250, "Romanian", "s with a cedilla"},
    {0x021A, 0x0162, 1250, "Romanian", "T with a cedilla"},
    {0x021B, 0x0163, 1250, "Romanian", "t with a cedilla"},
    // The Persian yeh: 1256 has the Arabic one only.
    {0x06CC, 0x064A, 1256, "Persian", "the Arabic yeh"},
};

}  // namespace

const std::vector<int>& SupportedCodePages() {
  static const std::vector<int> numbers = [] {
    std::vector<int> n;
    for (const CodePageInfo& info : kCodePages) n.push_back(info.number);
    return n;
  }();
  return numbers;
}

bool IsSupportedCodePage(int codePage) { return Find(codePage) != nullptr; }

std::string SupportedCodePagesText(const char* last) {
  const std::vector<int>& numbers = SupportedCodePages();
  std::vector<std::string> items;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t end = i + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) ++end;
    if (end - i >= 3) {
      items.push_back(std::to_string(numbers[i]) + " to " + std::to_string(numbers[end - 1]));
    } else {
      for (std::size_t k = i; k < end; ++k) items.push_back(std::to_string(numbers[k]));
    }
    i = end;
  }
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  return text;
}

std::string CodePageName(int codePage) {
  const CodePageInfo* info = Find(codePage);
  return "Windows-" + std::to_string(codePage) + (info ? std::string(" (") + info->script + ")" : std::string());
}

bool IsDoubleByteCodePage(int codePage) {
  const CodePageInfo* info = Find(codePage);
  return info && info->doubleByte;
}

Problem ParseCodePage(const std::string& text, int& codePage) {
  long value = 0;
  bool digits = !text.empty() && text.size() <= 6;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    else value = value * 10 + (c - '0');
  }
  if (!digits) return Fail("\"" + text + "\" is not a code page number (" + SupportedCodePagesText(" and ") + ")");
  if (!IsSupportedCodePage(static_cast<int>(value)))
    return Fail("code page " + text + " is not supported (" + SupportedCodePagesText(" and ") + ")");
  codePage = static_cast<int>(value);
  return Problem();
}

bool EncodeCharacter(int codePage, char32_t c, std::string& bytes) {
  if (IsC1Control(c) || Disputed(codePage, c) || !SystemEncode(codePage, c, bytes)) return false;
  char32_t back;
  if (bytes.size() == 1) return SystemDecode(codePage, bytes.data(), 1, back) && back == c;
  // A lead byte, which is nothing on its own, and a trail byte.
  return bytes.size() == 2 && IsDoubleByteCodePage(codePage) && !SystemDecode(codePage, bytes.data(), 1, back) &&
         SystemDecode(codePage, bytes.data(), 2, back) && back == c;
}

std::size_t DecodeCharacter(int codePage, const std::string& bytes, std::size_t pos, char32_t& c) {
  const std::size_t most = IsDoubleByteCodePage(codePage) ? 2 : 1;
  for (std::size_t size = 1; size <= most && pos + size <= bytes.size(); ++size) {
    char32_t found;
    std::string back;
    if (SystemDecode(codePage, bytes.data() + pos, size, found)) {
      if (!EncodeCharacter(codePage, found, back) || back.compare(0, std::string::npos, bytes, pos, size) != 0) return 0;
      c = found;
      return size;
    }
  }
  return 0;
}

bool TextFromUtf8(const std::string& utf8, Text& text) {
  text.clear();
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t c;
    if (!unicode::DecodeUtf8(utf8, pos, c)) return false;
    text.push_back({c, false, text.size() + 1});
  }
  return true;
}

std::string TextToUtf8(const Text& text) {
  std::string out;
  for (const TextUnit& u : text) unicode::AppendUtf8(out, u.isByte ? 0xFFFD : u.value);
  return out;
}

std::string CharacterName(char32_t character) {
  char code[16];
  (void)std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  // The character itself beside its number, where it shows as one: not a
  // control character, a combining mark or an invisible format character.
  const char32_t c = character;
  const bool shows = c > 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0x300 && c <= 0x36F) &&
                     !(c >= 0x200B && c <= 0x200F) && !(c >= 0x2028 && c <= 0x202E) && !(c >= 0xD800 && c <= 0xDFFF) &&
                     c <= 0x10FFFF;
  std::string named = code;
  if (shows) {
    named += " (";
    unicode::AppendUtf8(named, c);
    named += ")";
  }
  return named;
}

std::string CannotBeWritten(int codePage, const Unwritable& u) {
  std::string text = CharacterName(u.character) + " cannot be written in " + CodePageName(codePage);
  if (u.elsewhere) return text;
  text += ", nor in any other Windows ANSI code page";
  for (const Substitute& s : kSubstitutes)
    if (s.character == u.character)
      text += std::string("; ") + s.language + " texts usually write " + CharacterName(s.instead) + ", " + s.what +
              ", in " + CodePageName(s.codePage) + " instead";
  return text;
}

std::vector<int> CodePagesHolding(const std::vector<const Text*>& texts) {
  std::vector<int> holding;
  for (const CodePageInfo& info : kCodePages) {
    bool all = true;
    std::vector<Unwritable> unwritable;
    for (std::size_t i = 0; all && i < texts.size(); ++i) {
      (void)EncodeText(info.number, *texts[i], unwritable);
      all = unwritable.empty();
    }
    if (all) holding.push_back(info.number);
  }
  return holding;
}

std::string EncodeText(int codePage, const Text& text, std::vector<Unwritable>& unwritable) {
  unwritable.clear();
  std::string out, bytes;
  auto belongs = [&](char32_t c) { return EncodeCharacter(codePage, c, bytes); };
  std::vector<bool> listed(text.size(), false);
  // Runs of characters, between bytes.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i].isByte) {
      out += static_cast<char>(text[i++].value);
      continue;
    }
    std::vector<unicode::Char> run;
    for (; i < text.size() && !text[i].isByte; ++i) run.push_back({text[i].value, i});
    for (const unicode::Char& c : unicode::Compose(unicode::Decompose(run), belongs)) {
      if (belongs(c.code)) {
        out += bytes;
      } else if (!listed[c.origin]) {
        listed[c.origin] = true;
        unwritable.push_back({text[c.origin].column, text[c.origin].value});
      }
    }
  }
  std::sort(unwritable.begin(), unwritable.end(),
            [](const Unwritable& a, const Unwritable& b) { return a.column < b.column; });
  return out;
}

void MarkElsewhere(int codePage, const Text& text, std::vector<Unwritable>& unwritable) {
  for (const CodePageInfo& info : kCodePages) {
    if (info.number == codePage) continue;
    std::vector<Unwritable> there;
    (void)EncodeText(info.number, text, there);
    for (Unwritable& u : unwritable)
      u.elsewhere = u.elsewhere || std::none_of(there.begin(), there.end(),
                                                [&](const Unwritable& t) { return t.column == u.column; });
  }
}

Text DecodeText(int codePage, const std::string& bytes) {
  // Each unit with the offset of its first byte.
  Text text;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t c;
    const std::size_t size = DecodeCharacter(codePage, bytes, pos, c);
    offsets.push_back(pos);
    if (size) {
      text.push_back({c, false, text.size() + 1});
      pos += size;
    } else {
      text.push_back({static_cast<unsigned char>(bytes[pos]), true, text.size() + 1});
      ++pos;
    }
  }
  // Normalisation would write some sequences otherwise (a character with a
  // singleton decomposition, a letter and a mark the code page also holds
  // composed): such characters stay bytes. Each round makes one more unit
  // bytes, the first whose bytes would differ.
  for (;;) {
    std::vector<Unwritable> unwritable;
    const std::string again = EncodeText(codePage, text, unwritable);
    std::size_t unit;
    if (!unwritable.empty()) {
      unit = unwritable.front().column - 1;
    } else {
      auto differ = std::mismatch(again.begin(), again.end(), bytes.begin(), bytes.end());
      if (differ.first == again.end() && differ.second == bytes.end()) break;
      const std::size_t at = static_cast<std::size_t>(differ.second - bytes.begin());
      unit = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin()) - 1;
      // Bytes are written as they are: the character before made the difference.
      while (unit > 0 && text[unit].isByte) --unit;
      if (text[unit].isByte) break;
    }
    const std::size_t end = unit + 1 < offsets.size() ? offsets[unit + 1] : bytes.size();
    Text bytesOf;
    std::vector<std::size_t> byteOffsets;
    for (std::size_t k = offsets[unit]; k < end; ++k) {
      bytesOf.push_back({static_cast<unsigned char>(bytes[k]), true, 0});
      byteOffsets.push_back(k);
    }
    text.erase(text.begin() + static_cast<std::ptrdiff_t>(unit));
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(unit), bytesOf.begin(), bytesOf.end());
    offsets.erase(offsets.begin() + static_cast<std::ptrdiff_t>(unit));
    offsets.insert(offsets.begin() + static_cast<std::ptrdiff_t>(unit), byteOffsets.begin(), byteOffsets.end());
    for (std::size_t k = 0; k < text.size(); ++k) text[k].column = k + 1;
  }
  return text;
}

}  // namespace joxpack
