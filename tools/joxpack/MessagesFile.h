// The messages file: the package's 211 texts as installer authors edit them.
//
//   # a comment
//   codepage = 1251
//   154 = Установить %1 сейчас?
//   96 = %1.\r\n\r\nError %2: %3
//
// The file is UTF-8. "codepage = N", before the first text, names the code
// page the texts are stored in (CodePage.h; 1252 without it). A text runs
// from the first character after "=" and the blanks that follow it to the
// end of the line, trailing blanks removed. Escapes: those of TextEscapes.h.
// Identifiers not listed are empty texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Problem.h"
#include "package/Format.h"

namespace joxpack {

using ::kMessageCount;
// A text's stored length (its NUL included) is a signed 16-bit value.
constexpr std::size_t kMaxMessageBytes = 32766;
// build reads a messages file of at most this size.
constexpr std::uint64_t kMessagesFileLimit = 16u << 20;

// What a messages file gives: its 211 texts in its code page (and the
// product's name in it, when one was given).
struct ParsedMessages {
  std::vector<std::string> texts;
  int codePage = kDefaultCodePage;
  bool namedInFile = false;  // the file names its code page
  std::string name;
};

// Parses a messages file (UTF-8): lines "<identifier> = <text>", an optional
// "codepage = N" before the first of them, comments starting with "#",
// blank lines; the escapes of EscapeText. The texts are converted into
// codePage, or, when it is 0, the code page the file names (1252 without
// one). A failure is a problem about the file (and its line, File() and
// Line()), whose text is "<fileName>[:<line>[:<column>]]: ..."; characters
// the code page cannot hold are all listed, one line each, after a line
// naming the code pages that hold the texts whole, where there are any. A
// file that is not UTF-8 is refused with where it stops being UTF-8. When warnings is given, a warning naming the texts the loader shows
// that are missing or empty is added to it.
//
// name, when given, is the product's name (--name, UTF-8), stored in the
// same code page (out.name). It is checked in the same run, as soon as the
// code page is known, even when the file fails: one problem lists what is
// wrong with both, the name's lines ("--name: ...") last.
Problem ParseMessages(const std::string& utf8, const std::string& fileName, int codePage, ParsedMessages& out,
                      std::vector<std::string>* warnings = nullptr, const std::string* name = nullptr);
// The texts alone, in the code page the file names.
Problem ParseMessages(const std::string& utf8, const std::string& fileName, std::vector<std::string>& texts,
                      std::vector<std::string>* warnings = nullptr);

}  // namespace joxpack
