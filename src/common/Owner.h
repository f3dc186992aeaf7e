// Owners: every resource the loader acquires has one, and the owner lets go
// of it on every way out of the scope that holds it.
//
// Unique<Traits> owns one value of a kind of resource (a handle, a window, a
// heap block). Traits names the value's type, the value that stands for
// "nothing" and how to release one:
//
//   struct Traits {
//     using Type = ...;
//     static Type Invalid();
//     static void Release(Type value);
//   };
//
// ScopeExit runs a function when it goes, unless dismissed: for clean-up
// that is not one resource (restoring a mode, a sequence of steps) and that
// running out of memory may skip; common/OpenScopes.h has the scopes for
// clean-up that must run on that way out too, and when to use which.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "common/Memory.h"
#include "common/Win32.h"

template <typename Traits>
class Unique {
 public:
  using Type = typename Traits::Type;

  Unique() = default;
  explicit Unique(Type value) : value_(value) {}
  ~Unique() { reset(); }
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;

  Type get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::Invalid(); }
  // Gives the value up without releasing it.
  Type release() {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }
  // Releases the value held, if any, and takes value in its place.
  void reset(Type value = Traits::Invalid()) {
    Type old = value_;
    value_ = value;
    if (old != Traits::Invalid()) Traits::Release(old);
  }

 private:
  Type value_ = Traits::Invalid();
};

// A process, thread or token handle (null when there is none).
struct HandleTraits {
  using Type = win::HANDLE;
  static Type Invalid() { return nullptr; }
  static void Release(Type handle) { win::CloseHandle(handle); }
};
using UniqueHandle = Unique<HandleTraits>;

// A file handle (InvalidHandle() when there is none).
struct FileHandleTraits {
  using Type = win::HANDLE;
  static Type Invalid() { return win::InvalidHandle(); }
  static void Release(Type handle) { win::CloseHandle(handle); }
};
using UniqueFileHandle = Unique<FileHandleTraits>;

struct WindowTraits {
  using Type = win::HWND;
  static Type Invalid() { return nullptr; }
  static void Release(Type window) { win::DestroyWindow(window); }
};
using UniqueWindow = Unique<WindowTraits>;

// A block from the loader's heap.
template <typename T>
struct HeapBlockTraits {
  using Type = T*;
  static Type Invalid() { return nullptr; }
  static void Release(Type block) { MemFree(block); }
};
template <typename T>
using UniqueHeapBlock = Unique<HeapBlockTraits<T>>;

// One T on the loader's heap, destroyed and freed by its owner.
template <typename T>
struct HeapObjectTraits {
  using Type = T*;
  static Type Invalid() { return nullptr; }
  static void Release(Type object) {
    object->~T();
    MemFree(object);
  }
};

// Makes one T on the loader's heap; its construction must not fail, since
// nothing would free the block then.
template <typename T>
class HeapObject : public Unique<HeapObjectTraits<T>> {
 public:
  template <typename... Args>
  explicit HeapObject(Args&&... args)
      : Unique<HeapObjectTraits<T>>(new (MemAlloc(sizeof(T))) T(std::forward<Args>(args)...)) {}
  T* operator->() const { return this->get(); }
  T& operator*() const { return *this->get(); }
};

// A heap buffer of bytes with a fixed size.
class HeapBuffer {
 public:
  HeapBuffer() = default;
  explicit HeapBuffer(std::size_t size)
      : block_(static_cast<unsigned char*>(MemAlloc(size ? size : 1))), size_(size) {}
  HeapBuffer(HeapBuffer&& other) noexcept : block_(std::move(other.block_)), size_(other.size_) {
    other.size_ = 0;
  }
  HeapBuffer& operator=(HeapBuffer&& other) noexcept {
    block_ = std::move(other.block_);
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }
  unsigned char* data() const { return block_.get(); }
  std::size_t size() const { return size_; }
  void reset() {
    block_.reset();
    size_ = 0;
  }

 private:
  UniqueHeapBlock<unsigned char> block_;
  std::size_t size_ = 0;
};

template <typename Function>
class ScopeExit {
 public:
  explicit ScopeExit(Function function) : function_(std::move(function)) {}
  ~ScopeExit() {
    if (active_) function_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  // The function will not run.
  void Dismiss() { active_ = false; }

 private:
  Function function_;
  bool active_ = true;
};
