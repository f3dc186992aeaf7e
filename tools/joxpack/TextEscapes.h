// The one escaping rule of the messages file, for reading and writing, and
// for every text joxpack shows on one line.
#pragma once

#include <cstddef>
#include <string>

#include "CodePage.h"
#include "Problem.h"

namespace joxpack {

// "\\" a backslash, \r, \n and \t, \s a space (written for one at either end of
// a text), \xHH the byte HH as stored (written for the bytes that are no
// character of the code page and for the other control characters).
// EscapeText writes a text so that UnescapeText gives it back and no
// control character is left in it.
std::string EscapeText(const Text& text);
std::string EscapeText(const std::string& utf8);
// The problem of an unknown escape or a backslash at the end, and the
// column it is at (columns count characters, the first is firstColumn).
Problem UnescapeText(const std::string& escaped, Text& text, std::size_t firstColumn = 1,
                     std::size_t* problemColumn = nullptr);

}  // namespace joxpack
