/*
 * Keeps one process-wide table of lead-byte flags that InitLeadBytes fills and the position
 * functions only read; until then every byte counts as single.
 */
#include "common/LeadBytes.h"

#include "common/Win32.h"

namespace {

bool leadBytes[256];

}  // namespace

void InitLeadBytes() {
  for (bool& b : leadBytes) b = false;
  if (win::GetSystemMetrics(win::SM_DBCSENABLED) == 0) return;
  unsigned char ranges[12] = {};
  if (!win::GetAnsiLeadByteRanges(ranges)) return;
  for (int i = 0; i < 12; i += 2) {
    int low = ranges[i];
    int high = ranges[i + 1];
    // A zero pair ends the list; going on would mark byte 0, the NUL, as a lead byte.
    if (low == 0 && high == 0) break;
    for (int b = low; b <= high; ++b) leadBytes[b] = true;
  }
}

bool IsLeadByte(unsigned char byte) { return leadBytes[byte]; }

ByteKind ByteKindAt(const char* text, std::size_t length, std::size_t position) {
  if (position >= length) return ByteKind::Single;
  // With 0x81 a lead byte, 81 5C makes 5C a Trail, but in 81 81 5C the two leads pair up and 5C is
  // Single.
  std::size_t leads = 0;
  while (leads < position && IsLeadByte(static_cast<unsigned char>(text[position - leads - 1])))
    ++leads;
  if (leads % 2 == 1) return ByteKind::Trail;
  return IsLeadByte(static_cast<unsigned char>(text[position])) ? ByteKind::Lead : ByteKind::Single;
}

std::size_t LastCharStart(const char* text, std::size_t length) {
  if (length == 0) return 0;
  std::size_t last = length - 1;
  // A trail byte has a lead before it, so last is at least 1 here.
  return ByteKindAt(text, length, last) == ByteKind::Trail ? last - 1 : last;
}
