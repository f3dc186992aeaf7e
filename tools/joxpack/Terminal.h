// The terminal standard error goes to, as far as the commands care, and the
// progress line they show there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

namespace joxpack {

// Progress on a terminal: shown once a build has run for a second, at most
// five times a second, wiped at the end.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err), start_(Clock::now()), last_(start_) {}
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void Update(std::uint64_t done, std::uint64_t total);

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  Clock::time_point start_, last_;
  bool shown_ = false;
  std::size_t width_ = 0;
};

// The progress line of a command, when err is the terminal (HostSystem.h:
// IsTerminal) and the command is not quiet (else none): progress is pointed
// at it. It is wiped when it goes.
std::unique_ptr<ProgressLine> ProgressOnTerminal(bool quiet, std::ostream& err,
                                                 std::function<void(std::uint64_t, std::uint64_t)>& progress);

}  // namespace joxpack
