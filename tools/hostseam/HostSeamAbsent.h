#pragma once

namespace hostseam {

// Records ERROR_CALL_NOT_IMPLEMENTED as the last error, each side its own way.
void SetNotImplemented();

template <typename T>
T NotHere(T answer) {
  SetNotImplemented();
  return answer;
}

}  // namespace hostseam
