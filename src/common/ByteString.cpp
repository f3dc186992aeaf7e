/*
 * Keeps each string in one heap block that grows on demand and always ends in a NUL beyond the
 * counted bytes. Constructors and both append overloads go through reserve, which alone allocates,
 * and then set the length and the NUL. A string that never held a byte owns no block, so its null
 * data_ is tested before use.
 */
#include "common/ByteString.h"

#include <utility>

#include "common/Memory.h"

// Stands in for the block of every string that has none, so data() still yields an address ending
// in NUL.
char ByteString::empty_[1] = {0};

ByteString::ByteString(const char* text) : ByteString(text, text ? std::strlen(text) : 0) {}

ByteString::ByteString(const char* bytes, std::size_t length) {
  if (length == 0) return;
  reserve(length);
  std::memcpy(data_, bytes, length);
  size_ = length;
  data_[size_] = 0;
}

ByteString::ByteString(std::size_t length, char fill) { append(length, fill); }

ByteString::ByteString(const ByteString& other) : ByteString(other.data(), other.size()) {}

ByteString::ByteString(ByteString&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source must let go of the block, or both destructors would free it.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

ByteString& ByteString::operator=(const ByteString& other) {
  if (this != &other) {
    // The copy is complete before the move frees the old block.
    ByteString copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ByteString& ByteString::operator=(ByteString&& other) noexcept {
  if (this != &other) {
    MemFree(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

ByteString::~ByteString() { MemFree(data_); }

void ByteString::reserve(std::size_t capacity) {
  if (capacity <= capacity_ && data_) return;
  // Growing by half keeps repeated push_back calls from reallocating each time: a full capacity of
  // 15 asked for 16 becomes 22, in a block of 23 bytes.
  std::size_t grown = capacity_ + capacity_ / 2;
  if (grown < capacity) grown = capacity;
  if (grown < 15) grown = 15;
  if (grown + 1 < grown) RaiseOutOfMemory();
  char* fresh = static_cast<char*>(MemAlloc(grown + 1));
  if (data_) std::memcpy(fresh, data_, size_);
  fresh[size_] = 0;
  MemFree(data_);
  data_ = fresh;
  capacity_ = grown;
}

ByteString& ByteString::append(const char* bytes, std::size_t length) {
  if (length == 0) return *this;
  // Subtracting size_ on this side keeps the check itself from overflowing.
  if (length > static_cast<std::size_t>(-1) / 2 - size_) RaiseOutOfMemory();
  // bytes may point into this string: remember where before regrowing.
  std::size_t offset = static_cast<std::size_t>(-1);
  if (data_ && bytes >= data_ && bytes < data_ + size_) offset = static_cast<std::size_t>(bytes - data_);
  reserve(size_ + length);
  if (offset != static_cast<std::size_t>(-1)) bytes = data_ + offset;
  std::memmove(data_ + size_, bytes, length);
  size_ += length;
  data_[size_] = 0;
  return *this;
}

ByteString& ByteString::append(std::size_t count, char c) {
  if (count == 0) return *this;
  if (count > static_cast<std::size_t>(-1) / 2 - size_) RaiseOutOfMemory();
  reserve(size_ + count);
  std::memset(data_ + size_, c, count);
  size_ += count;
  data_[size_] = 0;
  return *this;
}

void ByteString::resize(std::size_t length) {
  if (length > size_) {
    append(length - size_, 0);
  } else if (data_) {
    // Shrinking keeps the block and its capacity for later appends.
    size_ = length;
    data_[size_] = 0;
  }
}

ByteString ByteString::substr(std::size_t pos, std::size_t count) const {
  if (pos >= size_) return ByteString();
  if (count > size_ - pos) count = size_ - pos;
  return ByteString(data_ + pos, count);
}
