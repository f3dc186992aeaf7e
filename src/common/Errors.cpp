/*
 * Builds the error values that the loader passes upward, plus the decimal text for codes. Only
 * message errors and zlib internal errors carry text of their own; the other kinds point to a
 * literal and allocate nothing.
 */
#include "common/Errors.h"

#include <utility>

ByteString UnsignedDecimal(std::uint32_t value) {
  char digits[10];
  int n = 0;
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and read backwards. Testing at the
  // end gives zero its one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  ByteString text;
  while (n > 0) text.push_back(digits[--n]);
  return text;
}

ByteString SignedDecimal(std::int32_t value) {
  if (value >= 0) return UnsignedDecimal(static_cast<std::uint32_t>(value));
  ByteString text("-");
  // The magnitude of the most negative value still fits the unsigned type.
  text.append(UnsignedDecimal(0u - static_cast<std::uint32_t>(value)));
  return text;
}

Error MessageError(ByteString text) { return Error(ErrorKind::Message, std::move(text), 0); }

Error AbortRun(std::uint32_t exitCode) { return Error(ErrorKind::Abort, "", exitCode); }

Error FileError(std::uint32_t code) { return Error(ErrorKind::FileError, "I/O error", code); }

Error EZlibDataError() { return Error(ErrorKind::EZlibDataError, "zlib: Compressed data is corrupted", 0); }

Error EZlibInternalError(int code) {
  return Error(ErrorKind::EZlibInternalError, ByteString("zlib: Internal error. Code ") + SignedDecimal(code),
               static_cast<std::uint32_t>(code));
}
