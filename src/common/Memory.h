// Allocation from the loader's heap. Every allocation that fails ends in
// RaiseOutOfMemory, except MemTryAlloc, which answers null.
//
// Running out of memory is the one failure that can happen anywhere (every
// byte string allocates), so it is not passed up as an Error: it goes to the
// process's out-of-memory handler, which reports it and ends the process.
#pragma once

#include <cstddef>
#include <new>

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
