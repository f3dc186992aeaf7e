// joxpack's one way to fail. An operation that can fail answers with a
// Problem, which its caller cannot ignore: none when it succeeded; otherwise
// the text the user reads (it names the file, and the line where there is
// one, and says what to do) and the exit status the command ends with. The
// host system's calls answer the system's reason alone, which their callers
// put into such a text. The commands pass the problem up to where it is
// printed (CommandOptions.h: PrintError, and Usage for bad usage).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace joxpack {

// The exit status of a command that failed for any reason that has no
// status of its own.
constexpr int kFailed = 1;

class [[nodiscard]] Problem {
 public:
  // None.
  Problem() = default;

  explicit operator bool() const { return failed_; }
  // What the user reads, as printed: "" for none, and for a failure that
  // was reported already (warnings under --strict).
  const std::string& Text() const { return text_; }
  // The command's exit status: 0 for none.
  int ExitStatus() const { return failed_ ? status_ : 0; }
  // The file and the line (from 1) the text is about: "" and 0 when it is
  // about no file or no line.
  const std::string& File() const { return file_; }
  unsigned Line() const { return line_; }
  // The text's lines, each printed as an error of its own ("joxpack:
  // error: ...", an entry of the JSON's "error" list); "" is one empty line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos <= text_.size();) {
      std::size_t end = text_.find('\n', pos);
      if (end == std::string::npos) end = text_.size();
      lines.push_back(text_.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  // The same problem ending the command with another exit status.
  Problem WithStatus(int status) && {
    status_ = status;
    return std::move(*this);
  }

 private:
  friend Problem Fail(std::string text, int status);
  friend Problem FailAt(std::string file, unsigned line, std::string text, int status);
  friend Problem Join(Problem first, Problem then);

  bool failed_ = false;
  int status_ = 0;
  std::string text_, file_;
  unsigned line_ = 0;
};

// A failure with this text.
inline Problem Fail(std::string text, int status = kFailed) {
  Problem problem;
  problem.failed_ = true;
  problem.status_ = status;
  problem.text_ = std::move(text);
  return problem;
}

// A failure about a file (and a line of it, when line is not 0); text is
// the whole text as printed, which names them.
inline Problem FailAt(std::string file, unsigned line, std::string text, int status = kFailed) {
  Problem problem = Fail(std::move(text), status);
  problem.file_ = std::move(file);
  problem.line_ = line;
  return problem;
}

// Two problems reported at once, as one: the text of then on the lines
// after first's, with first's exit status, file and line. Either alone when
// the other is none.
inline Problem Join(Problem first, Problem then) {
  if (!first) return then;
  if (!then) return first;
  if (!then.text_.empty()) first.text_ += (first.text_.empty() ? "" : "\n") + then.text_;
  return first;
}

}  // namespace joxpack

// Returns the problem of expr, if it has one, from the enclosing function.
#define JOXPACK_TRY(expr)                                      \
  do {                                                         \
    if (::joxpack::Problem joxpack_problem_ = (expr)) return joxpack_problem_; \
  } while (0)
