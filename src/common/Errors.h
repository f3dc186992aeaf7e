// The loader's error kinds. Failures are raised as these objects and caught
// in one place, at the top of the loader sequence.
#pragma once

#include <cstdint>

#include "common/ByteString.h"

class Exception {
 public:
  explicit Exception(ByteString message) : message_(static_cast<ByteString&&>(message)) {}
  virtual ~Exception() = default;
  const ByteString& Message() const { return message_; }

 protected:
  // For errors whose text is fixed: the text is stored without allocating, so
  // that raising one works while memory is exhausted.
  struct Fixed {
    const char* text;
  };
  explicit Exception(Fixed fixed) : fixed_(fixed.text) {}

 public:
  // The message as a NUL-terminated text, whichever way it is stored.
  const char* Text() const { return fixed_ ? fixed_ : message_.c_str(); }

 private:
  ByteString message_;
  const char* fixed_ = nullptr;
};

// Ends the run without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception(Fixed{""}) {}
};

// A failed create, write or close of a file that must not fail quietly.
class EInOutError : public Exception {
 public:
  explicit EInOutError(std::uint32_t code) : Exception(Fixed{"I/O error"}), code_(code) {}
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception(Fixed{"Out of memory"}) {}
};

// Raised by the zlib unit (package/zlib.h); never raised itself.
class EZlibError : public Exception {
 protected:
  using Exception::Exception;
};

// Corrupt compressed or block data.
class EZlibDataError : public EZlibError {
 public:
  EZlibDataError() : EZlibError(Fixed{"zlib: Compressed data is corrupted"}) {}
};

// Any other zlib failure: "zlib: Internal error. Code %d".
class EZlibInternalError : public EZlibError {
 public:
  explicit EZlibInternalError(int code);
  int Code() const { return code_; }

 private:
  int code_;
};

// Decimal digits of a signed or unsigned 32-bit value.
ByteString SignedDecimal(std::int32_t value);
ByteString UnsignedDecimal(std::uint32_t value);
