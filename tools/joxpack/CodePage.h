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

#include "Problem.h"

namespace joxpack {

constexpr int kDefaultCodePage = 1252;

// The numbers of the table in CodePage.cpp, in its order (ascending): the
// one list of what is supported, which the help, the errors, the man page
// and the tests all take from here.
const std::vector<int>& SupportedCodePages();
bool IsSupportedCodePage(int codePage);
// The supported numbers as a text, three or more in a row as a range, the
// last joined with last: ", " gives "874, 932, 936, 949, 950, 1250 to 1258",
// " and " gives "... 950 and 1250 to 1258".
std::string SupportedCodePagesText(const char* last);
// "Windows-1251 (Cyrillic)"
std::string CodePageName(int codePage);
// Double-byte code pages: characters of one byte or of a lead and a trail byte.
bool IsDoubleByteCodePage(int codePage);

// Reads a code page number as the messages file and --codepage give it;
// the problem of one joxpack does not know ("code page 1200 is not
// supported (...)").
Problem ParseCodePage(const std::string& text, int& codePage);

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
  bool elsewhere = false;  // another code page holds it, there in its text (MarkElsewhere)
};

// "U+0423 (У)": the number, and the character itself where it shows as one.
std::string CharacterName(char32_t character);

// "U+0423 (У) cannot be written in Windows-1252 (Western European)"; for a
// character that no other code page holds either (not elsewhere) it says
// so, and what texts of its language write instead where they have a
// custom of it (Romanian ş for ș in 1250, Persian ي for ی in 1256).
std::string CannotBeWritten(int codePage, const Unwritable& character);

// The supported code pages that hold every character of every one of texts.
std::vector<int> CodePagesHolding(const std::vector<const Text*>& texts);

// A text in the code page's bytes, normalised first. Characters that do
// not belong to the code page, even decomposed, are listed in unwritable,
// each once, in order; the bytes are then of no use.
std::string EncodeText(int codePage, const Text& text, std::vector<Unwritable>& unwritable);

// Marks the characters of text that EncodeText found codePage cannot hold
// that another code page holds, there in the text (a combining mark may be
// in none alone and yet compose with its letter into one of them).
void MarkElsewhere(int codePage, const Text& text, std::vector<Unwritable>& unwritable);

// The code page's bytes as a text that EncodeText writes back to exactly
// these bytes: characters wherever they are that, bytes elsewhere.
Text DecodeText(int codePage, const std::string& bytes);

}  // namespace joxpack
