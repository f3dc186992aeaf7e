// An owned, length-counted string of bytes in the ANSI code page. It may hold
// any byte, NUL included; c_str() always has a NUL after the last byte for
// the system calls that want one. Storage comes from the loader's heap, and
// running out of it goes to the out-of-memory handler (common/Memory.h).
#pragma once

#include <cstddef>
#include <cstring>

class ByteString {
 public:
  ByteString() noexcept = default;
  ByteString(const char* text);  // NOLINT: converting on purpose, like a literal
  ByteString(const char* bytes, std::size_t length);
  ByteString(std::size_t length, char fill);
  ByteString(const ByteString& other);
  ByteString(ByteString&& other) noexcept;
  ByteString& operator=(const ByteString& other);
  ByteString& operator=(ByteString&& other) noexcept;
  ~ByteString();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_ ? data_ : ""; }
  char* data() { return data_ ? data_ : empty_; }
  const char* c_str() const { return data(); }
  char operator[](std::size_t i) const { return data_[i]; }
  char& operator[](std::size_t i) { return data_[i]; }
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(data_[i]); }
  char back() const { return data_[size_ - 1]; }

  ByteString& append(const char* bytes, std::size_t length);
  ByteString& append(const ByteString& other) { return append(other.data(), other.size()); }
  ByteString& append(const char* text) { return append(text, std::strlen(text)); }
  ByteString& append(std::size_t count, char c);
  void push_back(char c) { append(1, c); }
  ByteString& operator+=(const ByteString& other) { return append(other); }
  ByteString& operator+=(const char* text) { return append(text); }
  ByteString& operator+=(char c) { return append(1, c); }

  // New length; added bytes are zero.
  void resize(std::size_t length);
  void clear() { resize(0); }
  ByteString substr(std::size_t pos, std::size_t count = static_cast<std::size_t>(-1)) const;

  friend ByteString operator+(ByteString a, const ByteString& b) { return a.append(b); }

 private:
  void reserve(std::size_t capacity);

  char* data_ = nullptr;  // capacity_ + 1 bytes, NUL after size_
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  static char empty_[1];
};
