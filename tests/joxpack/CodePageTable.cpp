// Writes what joxpack makes of every character and every byte sequence of
// the code pages, so that the tables of two builds (the C library's
// conversion and Windows') can be compared line by line:
//   E <code page> <U+XXXX> <bytes in hex, or "-" when refused>
//     for every character of the Basic Multilingual Plane;
//   D <code page> <bytes in hex> <the text as the messages file writes it>
//     for every byte, and every lead and trail byte pair of the double-byte
//     code pages.
//
//   codepage_table OUTPUT [CODE PAGE...]      (default: every code page)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodePage.h"
#include "TextEscapes.h"

namespace jp = joxpack;

namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

void Table(int codePage, std::FILE* out) {
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::vector<jp::Unwritable> unwritable;
    const std::string bytes = jp::EncodeText(codePage, {{c, false, 1}}, unwritable);
    std::fprintf(out, "E %d U+%04X %s\n", codePage, static_cast<unsigned>(c),
                 unwritable.empty() ? Hex(bytes).c_str() : "-");
  }
  std::vector<std::string> sequences;
  for (int b = 0; b < 256; ++b) sequences.push_back(std::string(1, static_cast<char>(b)));
  if (jp::IsDoubleByteCodePage(codePage))
    for (int lead = 0x80; lead < 0x100; ++lead)
      for (int trail = 0; trail < 0x100; ++trail)
        sequences.push_back({static_cast<char>(lead), static_cast<char>(trail)});
  for (const std::string& bytes : sequences)
    std::fprintf(out, "D %d %s %s\n", codePage, Hex(bytes).c_str(),
                 jp::EscapeText(jp::DecodeText(codePage, bytes)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: codepage_table OUTPUT [CODE PAGE...]\n");
    return 2;
  }
  std::vector<int> codePages;
  for (int i = 2; i < argc; ++i) codePages.push_back(std::atoi(argv[i]));
  if (codePages.empty()) codePages = jp::SupportedCodePages();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  for (int codePage : codePages) {
    if (!jp::IsSupportedCodePage(codePage)) {
      std::fprintf(stderr, "codepage_table: %d is not supported\n", codePage);
      return 2;
    }
    Table(codePage, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
