// Allocation from the loader's heap. Every allocation that fails ends in
// RaiseOutOfMemory, except MemTryAlloc, which answers null.
//
// Running out of memory is the one failure that can happen anywhere (every
// byte string allocates), so it is not passed up as an Error: it goes to the
// process's out-of-memory handler, which reports it and ends the process.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

// The text that reports running out of memory.
extern const char kOutOfMemoryText[];  // "Out of memory"

// Must not return. The default one writes kOutOfMemoryText to the standard
// error stream and ends the process with exit code 1.
using OutOfMemoryHandler = void (*)();
// Installs handler (null: the default one) and returns the one it replaces.
OutOfMemoryHandler SetOutOfMemoryHandler(OutOfMemoryHandler handler);
// Calls the out-of-memory handler.
[[noreturn]] void RaiseOutOfMemory();

// Installs a handler for as long as it lives, then puts back the one it
// replaced.
class OutOfMemoryScope {
 public:
  explicit OutOfMemoryScope(OutOfMemoryHandler handler) : previous_(SetOutOfMemoryHandler(handler)) {}
  ~OutOfMemoryScope() { SetOutOfMemoryHandler(previous_); }
  OutOfMemoryScope(const OutOfMemoryScope&) = delete;
  OutOfMemoryScope& operator=(const OutOfMemoryScope&) = delete;

 private:
  OutOfMemoryHandler previous_;
};

void* MemAlloc(std::size_t size);
void* MemTryAlloc(std::size_t size) noexcept;
void MemFree(void* block) noexcept;

// One heap block holding one T, released when the holder goes. T's
// construction must not fail: nothing would release the block then.
template <typename T>
class HeapObject {
 public:
  template <typename... Args>
  explicit HeapObject(Args&&... args) {
    object_ = new (MemAlloc(sizeof(T))) T(std::forward<Args>(args)...);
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

// An object that lasts until the process ends: made on first use in storage
// of its own and never destroyed, for state that would otherwise be a global
// with a destructor. Registering such a destructor takes code that runs before
// the program does, and the Windows builds run none (src/SetupLdr/Main.cpp).
// T's default construction must not fail.
template <typename T>
class Lasting {
 public:
  constexpr Lasting() = default;
  T& operator*() { return object_ ? *object_ : *(object_ = new (storage_) T()); }
  T* operator->() { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  T* object_ = nullptr;
};
