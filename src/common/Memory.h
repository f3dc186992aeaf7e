// Allocation from the loader's heap. Every allocation that fails raises
// EOutOfMemory ("Out of memory"), except MemTryAlloc, which answers null.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

void* MemAlloc(std::size_t size);
void* MemTryAlloc(std::size_t size) noexcept;
void MemFree(void* block) noexcept;
[[noreturn]] void ThrowOutOfMemory();

// One heap block holding one T, released when the holder goes.
template <typename T>
class HeapObject {
 public:
  template <typename... Args>
  explicit HeapObject(Args&&... args) {
    void* block = MemAlloc(sizeof(T));
    try {
      object_ = new (block) T(std::forward<Args>(args)...);
    } catch (...) {
      MemFree(block);
      throw;
    }
  }
  ~HeapObject() {
    object_->~T();
    MemFree(object_);
  }
  HeapObject(const HeapObject&) = delete;
  HeapObject& operator=(const HeapObject&) = delete;
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

// A heap buffer of bytes with a fixed size.
class HeapBuffer {
 public:
  HeapBuffer() = default;
  explicit HeapBuffer(std::size_t size) : data_(static_cast<unsigned char*>(MemAlloc(size ? size : 1))), size_(size) {}
  ~HeapBuffer() { MemFree(data_); }
  HeapBuffer(HeapBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  HeapBuffer& operator=(HeapBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void reset() {
    MemFree(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};
