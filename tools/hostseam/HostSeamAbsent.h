#pragma once

namespace hostseam {

// Records ERROR_CALL_NOT_IMPLEMENTED as the last error, each side its own way.
void SetNotImplemented();

// The answer of a call the host side does not have: answer (none for a
// call without a result), with ERROR_CALL_NOT_IMPLEMENTED as the last error.
template <typename T, typename... Answer>
T NotHere(Answer... answer) {
  SetNotImplemented();
  return T(answer...);
}

}  // namespace hostseam
