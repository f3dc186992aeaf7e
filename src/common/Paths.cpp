#include "common/Paths.h"

#include "common/LeadBytes.h"
#include "common/Owner.h"
#include "common/ShortNames.h"

namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';

bool IsTrailByte(const ByteString& text, std::size_t position) {
  return ByteKindAt(text.data(), text.size(), position) == ByteKind::Trail;
}

// Whether the text's last character is the given single byte.
bool LastCharIs(const ByteString& text, char c) {
  return !text.empty() && text.back() == c && !IsTrailByte(text, text.size() - 1);
}

// Whether a space stands in the text outside double-byte characters.
bool ContainsSpace(const ByteString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') return true;
    // The byte after a lead byte is its trail byte, whatever its value.
    if (IsLeadByte(text.byte(i))) ++i;
  }
  return false;
}

}  // namespace

win::DWORD QueryPathAttributes(const ByteString& path) {
  // Critical errors fail quietly while the path is probed.
  win::UINT previous = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
  ScopeExit restore([previous] { win::SetErrorMode(previous); });
  ByteString probed = StripPathSeparator(path);
  return win::GetFileAttributesA(probed.c_str());
}

bool IsExistingFile(const ByteString& path) {
  win::DWORD attributes = QueryPathAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES &&
         (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsExistingDirectory(const ByteString& path) {
  win::DWORD attributes = QueryPathAttributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES &&
         (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ByteString ReadEnvironmentVariable(const char* name) {
  ByteString buffer(255, 0);
  for (;;) {
    win::DWORD n =
        win::GetEnvironmentVariableA(name, buffer.data(), static_cast<win::DWORD>(buffer.size()));
    if (n == 0) return ByteString();
    if (buffer.size() > n) {
      buffer.resize(n);
      return buffer;
    }
    // Too small: n is the size the value needs, its NUL included.
    buffer.resize(n);
  }
}

ByteString AppendPathSeparator(const ByteString& path) {
  if (path.empty() || LastCharIs(path, kBackslash)) return path;
  ByteString result(path);
  result.push_back(kBackslash);
  return result;
}

ByteString StripPathSeparator(const ByteString& path) {
  std::size_t length = path.size();
  if (length < 2 || !LastCharIs(path, kBackslash)) return path;
  // "X:\" is a root and keeps its backslash; a colon inside a double-byte
  // character is no drive colon.
  if (path[length - 2] == ':' &&
      ByteKindAt(path.data(), length, length - 2) == ByteKind::Single)
    return path;
  return path.substr(0, length - 1);
}

ByteString QuoteIfContainsSpace(const ByteString& text) {
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && text.byte(first) <= 32) ++first;
  while (end > first && text.byte(end - 1) <= 32) --end;
  ByteString trimmed = text.substr(first, end - first);
  bool quoted = !trimmed.empty() && trimmed[0] == kQuote && LastCharIs(trimmed, kQuote);
  if (quoted || !ContainsSpace(trimmed)) return trimmed;
  ByteString result("\"");
  result.append(trimmed);
  result.push_back(kQuote);
  return result;
}

ByteString GetWindowsDirectoryPath() {
  char buffer[win::MAX_PATH] = {};
  win::GetWindowsDirectoryA(buffer, win::MAX_PATH);
  std::size_t length = 0;
  while (length < win::MAX_PATH && buffer[length] != 0) ++length;
  return ByteString(buffer, length);
}

ByteString ReadDirectoryVariable(const char* name) {
  ByteString value = ReadEnvironmentVariable(name);
  if (value.empty()) return value;
  return SpellableForm(value, ReadWideEnvironmentVariable(name).get());
}

ByteString GetTempDirectory() {
  ByteString candidate = ReadDirectoryVariable("TMP");
  if (candidate.empty() || !IsExistingDirectory(candidate)) {
    candidate = ReadDirectoryVariable("TEMP");
    if (candidate.empty() || !IsExistingDirectory(candidate)) candidate = GetWindowsDirectoryPath();
  }
  // A full path that does not fit the buffer is taken as a failed
  // expansion: the call then reports the size it needs, not a length.
  char buffer[win::MAX_PATH];
  win::DWORD length = win::GetFullPathNameA(candidate.c_str(), win::MAX_PATH, buffer);
  ByteString full;
  if (length > 0 && length < win::MAX_PATH) full = ByteString(buffer, length);
  return AppendPathSeparator(full);
}
