// The Windows side of joxpack's host system (HostSystem.h): the command line, the
// terminal and the standard streams. Every text crosses to the system as
// UTF-16 and comes back as UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <ostream>
#include <streambuf>

#include "HostSystem.h"
#include "WindowsSystem.h"

namespace joxpack {

namespace {

// The bytes of text up to the last whole UTF-8 character.
std::size_t WholeCharacters(const std::string& text) {
  std::size_t end = text.size();
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) end = text.size() - back;
    break;
  }
  return end;
}

// A standard handle as a stream: UTF-16 for a console, the bytes themselves
// for anything else.
class HandleBuffer : public std::streambuf {
 public:
  explicit HandleBuffer(DWORD which) : which_(which) {}
  ~HandleBuffer() override { Flush(); }
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      pending_ += traits_type::to_char_type(c);
      if (pending_.size() >= kLimit) Flush();
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* bytes, std::streamsize n) override {
    pending_.append(bytes, static_cast<std::size_t>(n));
    if (pending_.size() >= kLimit) Flush();
    return n;
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  static constexpr std::size_t kLimit = 1 << 16;

  bool Flush() {
    HANDLE handle = ::GetStdHandle(which_);
    if (pending_.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      pending_.clear();
      return true;
    }
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
      DWORD failure = 0;
      bool ok = WriteAll(handle, pending_.data(), pending_.size(), failure);
      pending_.clear();
      return ok;
    }
    std::size_t whole = WholeCharacters(pending_);
    int size = static_cast<int>(whole);
    int n = size ? ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0) : 0;
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, &wide[0], n);
    pending_.erase(0, whole);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(wide.size() - done > 8192 ? 8192 : wide.size() - done);
      if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }

  DWORD which_;
  std::string pending_;
};

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(ToUtf8(argv[i], std::wcslen(argv[i])));
  ::LocalFree(argv);
  return args;
}

std::ostream& StandardOut() {
  static HandleBuffer buffer(STD_OUTPUT_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& StandardErr() {
  static HandleBuffer buffer(STD_ERROR_HANDLE);
  static std::ostream stream(&buffer);
  stream.setf(std::ios::unitbuf);
  return stream;
}

bool IsTerminal(const std::ostream& stream) {
  DWORD mode = 0;
  return &stream == &StandardErr() && ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string ProgramDirectory() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return std::string();
  path.resize(n);
  std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string() : ToUtf8(path.substr(0, separator));
}

}  // namespace joxpack
