// The loader's errors. An operation that can fail answers with an Error
// value, which its callers pass up until it reaches the one place that
// reports it, at the top of the loader sequence; narrower guards on the way
// translate one kind into another. Running out of memory is not an Error: it
// can happen anywhere and goes to the process's out-of-memory handler
// (common/Memory.h).
#pragma once

#include <cstdint>
#include <utility>

#include "common/ByteString.h"

enum class ErrorKind : unsigned char {
  None,                // no error
  Message,             // a text for the user
  Abort,               // ends the run without a text, with an exit code: the user said no, or was told already
  FileError,           // a failed create, write or close of a file, with the system's error code
  EZlibDataError,      // corrupt compressed or block data
  EZlibInternalError,  // any other zlib failure, with zlib's result code
};

// One error, or none when default-constructed.
class [[nodiscard]] Error {
 public:
  Error() noexcept = default;

  explicit operator bool() const { return kind_ != ErrorKind::None; }
  ErrorKind Kind() const { return kind_; }
  // The message as a NUL-terminated text: "" for no error and for Abort.
  const char* Text() const { return fixed_ ? fixed_ : message_.c_str(); }
  // FileError: the system's error code; EZlibInternalError: zlib's result
  // code as a 32-bit value; Abort: the exit code the run ends with; 0
  // otherwise.
  std::uint32_t Code() const { return code_; }

 private:
  friend Error MessageError(ByteString text);
  friend Error AbortRun(std::uint32_t exitCode);
  friend Error FileError(std::uint32_t code);
  friend Error EZlibDataError();
  friend Error EZlibInternalError(int code);

  // Errors with a fixed text keep it without allocating.
  Error(ErrorKind kind, const char* fixed, std::uint32_t code) : kind_(kind), code_(code), fixed_(fixed) {}
  Error(ErrorKind kind, ByteString message, std::uint32_t code)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  ErrorKind kind_ = ErrorKind::None;
  std::uint32_t code_ = 0;
  const char* fixed_ = nullptr;
  ByteString message_;
};

// The errors, by kind.
Error MessageError(ByteString text);
// Ends the run without a text; the process ends with exitCode.
Error AbortRun(std::uint32_t exitCode);
// "I/O error", with the system's error code.
Error FileError(std::uint32_t code);
// "zlib: Compressed data is corrupted".
Error EZlibDataError();
// "zlib: Internal error. Code <code>".
Error EZlibInternalError(int code);

// Returns the error of expr, if it has one, from the enclosing function.
#define RETURN_IF_ERROR(expr)                      \
  do {                                             \
    if (Error jox_error_ = (expr)) return jox_error_; \
  } while (0)

// Decimal digits of a signed or unsigned 32-bit value.
ByteString SignedDecimal(std::int32_t value);
ByteString UnsignedDecimal(std::uint32_t value);
