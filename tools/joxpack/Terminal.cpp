// The progress line on the terminal (Terminal.h).
#include "Terminal.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "HostSystem.h"

namespace joxpack {

namespace {

// 1572864 bytes come out as "1.5 MiB".
std::string Mib(std::uint64_t bytes) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace

// Goes back to the line's start, overwrites the widest line shown with spaces and goes back again,
// so that what is printed next starts in a clean column. Nothing is written if no line was ever
// shown.
ProgressLine::~ProgressLine() {
  if (shown_) err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
}

void ProgressLine::Update(std::uint64_t done, std::uint64_t total) {
  Clock::time_point now = Clock::now();
  double elapsed = std::chrono::duration<double>(now - start_).count();
  // Leaving early for a total of zero also keeps the percentage below from dividing by it.
  if (elapsed < 1.0 || std::chrono::duration<double>(now - last_).count() < 0.2 || total == 0) return;
  last_ = now;
  const double doneBytes = static_cast<double>(done), totalBytes = static_cast<double>(total);
  double rate = doneBytes / elapsed;
  char line[160];
  int n = std::snprintf(line, sizeof line, "joxpack: %3d%%  %s of %s  %s/s  %.0f s left",
                        int(100.0 * doneBytes / totalBytes), Mib(done).c_str(), Mib(total).c_str(),
                        Mib(static_cast<std::uint64_t>(rate)).c_str(),
                        rate > 0 ? (totalBytes - doneBytes) / rate : 0.0);
  // width_ only grows. A line of 57 characters after one of 60 gets three spaces, which cover the
  // old line's tail.
  width_ = std::max<std::size_t>(width_, static_cast<std::size_t>(n));
  err_ << "\r" << line << std::string(width_ - n, ' ') << std::flush;
  shown_ = true;
}

std::unique_ptr<ProgressLine> ProgressOnTerminal(bool quiet, std::ostream& err,
                                                 std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  if (quiet || !IsTerminal(err)) return nullptr;
  auto line = std::make_unique<ProgressLine>(err);
  ProgressLine* shown = line.get();
  progress = [shown](std::uint64_t done, std::uint64_t total) { shown->Update(done, total); };
  return line;
}

}  // namespace joxpack
