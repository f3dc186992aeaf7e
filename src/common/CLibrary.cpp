// The C library functions that the loader and zlib call, for the Windows
// builds of the loader, so that it imports no C runtime library: the system
// DLLs it imports are all it needs, on every Windows it runs on.
//
// The compiler also calls memcpy, memmove, memset and memcmp by itself, for
// copies and comparisons of records, so each is kept visible to the
// link-time optimiser's output (used, externally_visible). Each is a plain
// loop; the optimiser must not turn a loop back into a call of the function
// it is in (no-tree-loop-distribute-patterns). They are written for size: a
// run copies each byte of the engine a few times at most (zlib's window,
// the pieces on their way to the file), which a byte at a time does in
// milliseconds for an engine of megabytes.
#include <cstddef>

#define JOX_C_FUNCTION \
  extern "C" __attribute__((used, externally_visible, optimize("no-tree-loop-distribute-patterns")))

JOX_C_FUNCTION void* memcpy(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  while (count--) *d++ = *s++;
  return destination;
}

JOX_C_FUNCTION void* memmove(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  if (d <= s) {
    while (count--) *d++ = *s++;
  } else {
    while (count--) d[count] = s[count];
  }
  return destination;
}

JOX_C_FUNCTION void* memset(void* destination, int value, std::size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  while (count--) *d++ = static_cast<unsigned char>(value);
  return destination;
}

JOX_C_FUNCTION int memcmp(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; count; --count, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

JOX_C_FUNCTION void* memchr(const void* text, int value, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(text);
  for (; count; --count, ++p)
    if (*p == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p);
  return nullptr;
}

JOX_C_FUNCTION std::size_t strlen(const char* text) {
  const char* p = text;
  while (*p) ++p;
  return static_cast<std::size_t>(p - text);
}
