// The system's conversion between a code page and Unicode, one character at
// a time, unjudged (CodePage.cpp judges it): the C library's iconv in the
// POSIX build (CodePageIconv.cpp), Windows' own conversion in joxpack.exe
// (CodePageWindows.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace joxpack {

// The bytes the system writes for c, without look-alikes (Windows' "best
// fit"); false when it has none.
bool SystemEncode(int codePage, char32_t c, std::string& bytes);
// The one character the system reads from exactly these bytes; false when
// they are not exactly one character.
bool SystemDecode(int codePage, const char* bytes, std::size_t size, char32_t& c);

}  // namespace joxpack
