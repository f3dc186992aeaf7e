// Unicode for the texts of the messages file: UTF-8, and the canonical
// decomposition and composition that normalisation is made of. The tables
// come from the Unicode Character Database (make_unicode_tables.py).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace joxpack::unicode {

// The Unicode version of the tables.
const char* Version();

// Decodes the UTF-8 character at pos and moves pos past it; false for a
// malformed sequence (overlong forms, surrogates and values above U+10FFFF
// included), pos then unmoved.
bool DecodeUtf8(const std::string& s, std::size_t& pos, char32_t& c);
void AppendUtf8(std::string& out, char32_t c);

// A character of a text, with where it came from (an index the caller
// chooses); what decomposition makes of a character keeps its origin, and a
// composed character takes its first part's.
struct Char {
  char32_t code;
  std::size_t origin;
};

int CombiningClass(char32_t c);

// The canonical decomposition, its marks in canonical order (NFD).
std::vector<Char> Decompose(const std::vector<Char>& text);

// Canonical composition of a decomposed text (what makes NFD into NFC),
// joining two characters only where wanted(composite) says so.
std::vector<Char> Compose(const std::vector<Char>& text, const std::function<bool(char32_t)>& wanted);

}  // namespace joxpack::unicode
