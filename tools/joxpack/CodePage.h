// The ANSI code pages of Windows that a package's texts are stored in, and
// the conversion between them and Unicode. The conversion of each single
// character is the system's own (CodePageSystem.h: the C library's iconv
// here, Windows' own in joxpack.exe); this file judges what it gives, so
// that both write the same bytes:
//   - a character belongs to a code page only when the system writes it as
//     one character of the code page (one byte, or a lead and a trail byte)
//     and reads those bytes back as the same character: look-alikes
//     ("best fit") and the system's own decompositions are refused;
//   - the C1 control characters U+0080 to U+009F belong to none (Windows
//     gives them to the bytes some code pages leave undefined), and neither
//     do the few characters on which the two systems disagree (CodePage.cpp);
//   - before a text is written it is normalised: decomposed canonically,
//     then composed again wherever the code page holds the composite (so
//     Vietnamese is spelt as Windows-1258 spells it, with combining marks).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace joxpack {

constexpr int kDefaultCodePage = 1252;

// 874, 932, 936, 949, 950 and 1250 to 1258.
const std::vector<int>& SupportedCodePages();
bool IsSupportedCodePage(int codePage);
// "874, 932, 936, 949, 950 and 1250 to 1258"
const char* SupportedCodePagesText();
// "Windows-1251 (Cyrillic)"
std::string CodePageName(int codePage);
// Double-byte code pages: characters of one byte or of a lead and a trail byte.
bool IsDoubleByteCodePage(int codePage);

// Reads a code page number as the messages file and --codepage give it;
// false with a problem ("code page 1200 is not supported (...)").
bool ParseCodePage(const std::string& text, int& codePage, std::string& problem);

// The bytes of one character, or false when it does not belong to the code
// page (see above).
bool EncodeCharacter(int codePage, char32_t c, std::string& bytes);
// The character at bytes[pos]: its length in bytes (1 or 2), or 0 when the
// bytes there are not a character of the code page that is written back the
// same way.
std::size_t DecodeCharacter(int codePage, const std::string& bytes, std::size_t pos, char32_t& c);

// A text as the messages file gives it: characters, and bytes given as such
// (\xHH), each with the column it came from.
struct TextUnit {
  char32_t value;       // a character, or a byte's value
  bool isByte;
  std::size_t column;   // 1 for the first
};
using Text = std::vector<TextUnit>;

// UTF-8 to a text of characters, columns counting from 1; false for
// invalid UTF-8.
bool TextFromUtf8(const std::string& utf8, Text& text);
// A text's characters in UTF-8; each byte as U+FFFD.
std::string TextToUtf8(const Text& text);

struct Unwritable {
  std::size_t column;
  char32_t character;  // as given
};

// "U+0423 cannot be written in Windows-1252 (Western European)"
std::string CannotBeWritten(int codePage, char32_t character);

// A text in the code page's bytes, normalised first. Characters that do
// not belong to the code page, even decomposed, are listed in unwritable,
// each once, in order; the bytes are then of no use.
std::string EncodeText(int codePage, const Text& text, std::vector<Unwritable>& unwritable);

// The code page's bytes as a text that EncodeText writes back to exactly
// these bytes: characters wherever they are that, bytes elsewhere.
Text DecodeText(int codePage, const std::string& bytes);

}  // namespace joxpack
