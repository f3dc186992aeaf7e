// Running out of memory ends an inspection or an extraction, not the tool:
// while one runs, the loader's out-of-memory handler (common/Memory.h)
// throws OutOfMemory. An inspection reports what the loader would have shown
// at that point; an extraction fails, and its temporary files go with their
// owners.
#pragma once

namespace joxpack {

struct OutOfMemory {};

// The out-of-memory handler while an inspection or an extraction runs.
[[noreturn]] inline void ThrowOutOfMemory() { throw OutOfMemory{}; }

// Runs step; true when it ran out of memory on the way.
template <typename Step>
bool RanOutOfMemory(Step&& step) {
  try {
    step();
    return false;
  } catch (const OutOfMemory&) {
    return true;
  }
}

}  // namespace joxpack
