// engine: a stand-in for the setup engine. It takes the command line the
// loader starts it with, checks what it was told against the loader's file,
// optionally asks the loader for a restart, writes down everything it saw
// and exits with the code it was told to. README.md lists its switches.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ReportFiles.h"

#ifdef JOX_ENGINE_IMPORTS_JOXDEP
// tools/attacker/JoxDep.cpp: where the copy the system found lies.
extern "C" __declspec(dllimport) DWORD JoxDepWhere(char* buffer, DWORD size);
#endif

namespace {

constexpr UINT kRestartMessage = 0x0496;
constexpr WPARAM kRestartWParam = 10000;
constexpr DWORD kSendTimeoutMs = 10000;
// How long /ENGINE-HOLD= waits for its file at most.
constexpr DWORD kHoldTimeoutMs = 30000;

// The engine reads the package with its own copy of the format rather than
// the loader's headers: it checks what the loader told it, so it must not
// share the loader's mistakes.
const char kHeaderText[] = "Jox Installer Data (1.0.0)";
constexpr size_t kHeaderIDSize = 64;
const char kMessagesText[] = "Jox Installer Messages (1.0.0)";
constexpr size_t kMessagesIDSize = 111;
// A message table is some 13 KB; anything past this is not one.
constexpr std::uint32_t kMaxBlockSize = 16u << 20;

using reportfiles::Hex;
using reportfiles::WriteWholeFile;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the command line says, split the way the loader builds it:
// <own name> /SL3 $<hwnd> <loader path> <messages> <header> <data> <tail>
struct Handoff {
  std::string error;  // empty when the line had the expected shape
  std::string self;
  std::string hwndText;
  std::uintptr_t hwnd = 0;
  std::string loaderPath;
  bool loaderQuoted = false;
  long long offsets[3] = {0, 0, 0};
  std::string tail;
};

Handoff ParseHandoff(const std::string& line) {
  Handoff h;
  size_t p = 0;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    if (close == std::string::npos) {
      h.error = "own name has no closing quote";
      return h;
    }
    p = close + 1;
  } else {
    while (p < line.size() && !IsBlank(line[p])) ++p;
  }
  h.self = line.substr(0, p);
  const std::string marker = " /SL3 $";
  if (line.compare(p, marker.size(), marker) != 0) {
    h.error = "no \" /SL3 $\" after the own name";
    return h;
  }
  p += marker.size();
  size_t start = p;
  while (p < line.size() && line[p] && std::strchr("0123456789ABCDEFabcdef", line[p])) ++p;
  h.hwndText = line.substr(start, p - start);
  if (h.hwndText.empty() || h.hwndText.size() > 16) {
    h.error = "bad window handle";
    return h;
  }
  h.hwnd = static_cast<std::uintptr_t>(std::strtoull(h.hwndText.c_str(), nullptr, 16));
  if (p >= line.size() || line[p] != ' ') {
    h.error = "no space after the window handle";
    return h;
  }
  ++p;
  if (p < line.size() && line[p] == '"') {
    size_t close = line.find('"', p + 1);
    if (close == std::string::npos) {
      h.error = "loader path has no closing quote";
      return h;
    }
    h.loaderPath = line.substr(p + 1, close - p - 1);
    h.loaderQuoted = true;
    p = close + 1;
  } else {
    start = p;
    while (p < line.size() && line[p] != ' ') ++p;
    h.loaderPath = line.substr(start, p - start);
  }
  for (long long& offset : h.offsets) {
    if (p >= line.size() || line[p] != ' ') {
      h.error = "no space before an offset";
      return h;
    }
    ++p;
    start = p;
    if (p < line.size() && line[p] == '-') ++p;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
    std::string digits = line.substr(start, p - start);
    if (digits.empty() || digits == "-") {
      h.error = "bad offset";
      return h;
    }
    offset = std::strtoll(digits.c_str(), nullptr, 10);
  }
  if (p >= line.size() || line[p] != ' ') {
    h.error = "no space before the tail";
    return h;
  }
  h.tail = line.substr(p + 1);
  return h;
}

// The tail's words: blanks separate, double quotes group and are dropped.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size()) break;
    std::string word;
    bool quoted = false;
    for (; p < text.size() && (quoted || !IsBlank(text[p])); ++p) {
      if (text[p] == '"') quoted = !quoted;
      else word += text[p];
    }
    words.push_back(word);
  }
  return words;
}

bool StartsWithNoCase(const std::string& word, const char* prefix) {
  size_t n = std::strlen(prefix);
  return word.size() >= n && _strnicmp(word.c_str(), prefix, n) == 0;
}

// Decimal, or hexadecimal after "0x".
unsigned long long Number(const char* text) {
  bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return std::strtoull(hex ? text + 2 : text, nullptr, hex ? 16 : 10);
}

struct Orders {
  std::string report;
  DWORD exitCode = 0;
  bool restart = false;
  WPARAM restartWParam = kRestartWParam;
  bool queryEnd = false;
  bool postRestart = false;
  std::string hold;
};

Orders ReadOrders(const std::vector<std::string>& words) {
  Orders o;
  for (const auto& w : words) {
    if (StartsWithNoCase(w, "/ENGINE-REPORT=")) {
      o.report = w.substr(15);
    } else if (StartsWithNoCase(w, "/ENGINE-EXIT=")) {
      o.exitCode = static_cast<DWORD>(Number(w.c_str() + 13));
    } else if (_stricmp(w.c_str(), "/ENGINE-RESTART") == 0) {
      o.restart = true;
    } else if (StartsWithNoCase(w, "/ENGINE-RESTART=")) {
      o.restart = true;
      o.restartWParam = static_cast<WPARAM>(Number(w.c_str() + 16));
    } else if (_stricmp(w.c_str(), "/ENGINE-QUERYEND") == 0) {
      o.queryEnd = true;
    } else if (_stricmp(w.c_str(), "/ENGINE-POST-RESTART") == 0) {
      o.postRestart = true;
    } else if (StartsWithNoCase(w, "/ENGINE-HOLD=")) {
      o.hold = w.substr(13);
    }
  }
  return o;
}

class ReadFileHandle {
 public:
  explicit ReadFileHandle(const std::string& path)
      : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~ReadFileHandle() {
    if (ok()) CloseHandle(handle_);
  }
  ReadFileHandle(const ReadFileHandle&) = delete;
  ReadFileHandle& operator=(const ReadFileHandle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Seek(long long offset) {
    LARGE_INTEGER where;
    where.QuadPart = offset;
    return ok() && offset >= 0 && SetFilePointerEx(handle_, where, nullptr, FILE_BEGIN);
  }
  bool Read(void* buffer, DWORD count) {
    DWORD got = 0;
    return ok() && ReadFile(handle_, buffer, count, &got, nullptr) && got == count;
  }

 private:
  HANDLE handle_;
};

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t Crc(const unsigned char* data, size_t size) {
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size)));
}

// Reads stored bytes in chunks of 4096, each after its own CRC, until
// bytes holds size of them. Returns an empty reason on success.
std::string ReadChunks(ReadFileHandle& file, std::uint32_t size, std::string& bytes) {
  while (bytes.size() < size) {
    unsigned char chunk[4 + 4096];
    DWORD n = static_cast<DWORD>(std::min<size_t>(4096, size - bytes.size()));
    if (!file.Read(chunk, 4 + n)) return "chunk unreadable";
    if (Crc(chunk + 4, n) != Le32(chunk)) return "chunk CRC differs";
    bytes.append(reinterpret_cast<char*>(chunk + 4), n);
  }
  return "";
}

// Inflates one whole zlib stream into data. Returns an empty reason on
// success.
std::string InflateAll(std::string& bytes, std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "zlib cannot start";
  z.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
  z.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  while (result == Z_OK) {
    unsigned char out[16384];
    z.next_out = out;
    z.avail_out = sizeof out;
    result = inflate(&z, Z_NO_FLUSH);
    data.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    if (data.size() > kMaxBlockSize) break;
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) return "zlib stream incomplete or damaged (" + std::to_string(result) + ")";
  return "";
}

// Reads the block at the file's current position: 12-byte header (CRC of
// the two sizes, stored size or 0xFFFFFFFF, data size), then the stored
// bytes in chunks (ReadChunks). Compressed data is one zlib stream. Returns
// an empty reason on success.
std::string ReadBlock(ReadFileHandle& file, std::string& data) {
  unsigned char header[12];
  if (!file.Read(header, sizeof header)) return "block header unreadable";
  if (Crc(header + 4, 8) != Le32(header)) return "block header CRC differs";
  std::uint32_t compressedSize = Le32(header + 4), size = Le32(header + 8);
  bool compressed = compressedSize != 0xFFFFFFFFu;
  std::uint32_t stored = compressed ? compressedSize : size;
  if (stored > kMaxBlockSize) return "block too large";
  std::string bytes;
  std::string why = ReadChunks(file, stored, bytes);
  if (!why.empty()) return why;
  if (!compressed) {
    data = bytes;
    return "";
  }
  return InflateAll(bytes, data);
}

std::string CheckHeader(const std::string& path, long long offset) {
  ReadFileHandle file(path);
  if (!file.ok()) return "unopened " + std::to_string(GetLastError());
  unsigned char id[kHeaderIDSize];
  if (!file.Seek(offset) || !file.Read(id, sizeof id)) return "unreadable";
  unsigned char expected[kHeaderIDSize] = {};
  std::memcpy(expected, kHeaderText, sizeof kHeaderText - 1);
  return std::memcmp(id, expected, sizeof id) == 0 ? "ok" : "bad";
}

std::string CheckMessages(const std::string& path, long long offset, std::string& count) {
  ReadFileHandle file(path);
  if (!file.ok()) return "unopened " + std::to_string(GetLastError());
  if (!file.Seek(offset)) return "unreadable";
  std::string data;
  std::string why = ReadBlock(file, data);
  if (!why.empty()) return why;
  if (data.size() < kMessagesIDSize + 4) return "too short";
  std::string expected(kMessagesIDSize, '\0');
  expected.replace(0, sizeof kMessagesText - 1, kMessagesText);
  if (data.compare(0, kMessagesIDSize, expected) != 0) return "bad";
  count = std::to_string(Le32(reinterpret_cast<const unsigned char*>(data.data()) + kMessagesIDSize));
  return "ok";
}

// Whether the file can be opened with no sharing at all, which fails while
// any other handle on it is open.
std::string CheckUnshared(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  CloseHandle(h);
  return "ok";
}

// The report's plain-text form of a byte string: the ANSI code page's text
// as UTF-8, control characters as \xHH. The hex line beside it keeps the
// exact bytes.
std::string Readable(const std::string& bytes) {
  std::string out;
  if (bytes.empty()) return out;
  int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(wide > 0 ? wide : 0, L'\0');
  if (wide > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], wide);
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      out += escaped;
      continue;
    }
    char utf8[8];
    int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, utf8, sizeof utf8, nullptr, nullptr);
    out.append(utf8, n > 0 ? n : 0);
  }
  return out;
}

// A byte string's two lines: "<key> <hex>" and "<key>-text <readable>".
std::string BytesLines(const char* key, const std::string& bytes) {
  return std::string(key) + " " + Hex(bytes) + "\n" + key + "-text " + Readable(bytes) + "\n";
}

std::string WindowText(HWND hwnd) {
  char text[256] = {};
  int n = GetWindowTextA(hwnd, text, sizeof text);
  return std::string(text, n > 0 ? n : 0);
}

std::string WindowClass(HWND hwnd) {
  char name[256] = {};
  int n = GetClassNameA(hwnd, name, sizeof name);
  return std::string(name, n > 0 ? n : 0);
}

// Waits until the file exists (another program's sign that the engine may
// end), at most kHoldTimeoutMs: "released <ms>" or "timeout".
std::string Hold(const std::string& path) {
  const DWORD start = GetTickCount();
  while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > kHoldTimeoutMs) return "timeout";
    Sleep(5);
  }
  return "released " + std::to_string(GetTickCount() - start);
}

std::string SendAndRecord(HWND hwnd, UINT message, WPARAM wParam) {
  DWORD_PTR answer = 0;
  SetLastError(0);
  if (!SendMessageTimeoutA(hwnd, message, wParam, 0, SMTO_NORMAL, kSendTimeoutMs, &answer))
    return "failed " + std::to_string(GetLastError());
  return std::to_string(static_cast<long long>(static_cast<LRESULT>(answer)));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string line = GetCommandLineA();
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);

  Handoff h = ParseHandoff(line);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle comes as digits on the command line
  const HWND loaderWindow = reinterpret_cast<HWND>(h.hwnd);
  // Without the expected shape there is no tail; look for our switches on
  // the whole line instead.
  Orders orders = ReadOrders(SplitWords(h.error.empty() ? h.tail : line));

  std::string r = "engine 2\n";
  r += BytesLines("cmdline", line);
  r += BytesLines("module", module);
  r += "acp " + std::to_string(GetACP()) + "\n";
#ifdef JOX_ENGINE_IMPORTS_JOXDEP
  char joxdep[MAX_PATH] = {};
  DWORD joxdepLength = JoxDepWhere(joxdep, MAX_PATH);
  r += BytesLines("joxdep", std::string(joxdep, joxdepLength < MAX_PATH ? joxdepLength : 0));
#endif
  if (h.error.empty()) {
    r += "parse ok\n";
    r += BytesLines("self", h.self);
    r += "hwnd " + h.hwndText + "\n";
    r += BytesLines("loader", h.loaderPath);
    r += "loader-quoted " + std::to_string(h.loaderQuoted ? 1 : 0) + "\n";
    r += "messages-offset " + std::to_string(h.offsets[0]) + "\n";
    r += "header-offset " + std::to_string(h.offsets[1]) + "\n";
    r += "data-offset " + std::to_string(h.offsets[2]) + "\n";
    r += BytesLines("tail", h.tail);
    // Without a window ($0, or a handle that names none) there is nothing
    // to ask about it.
    const bool window = loaderWindow != nullptr && IsWindow(loaderWindow);
    r += "window " + std::to_string(window ? 1 : 0) + "\n";
    r += BytesLines("window-class", window ? WindowClass(loaderWindow) : std::string());
    r += BytesLines("window-title", window ? WindowText(loaderWindow) : std::string());
    r += "window-visible " + std::to_string(window && IsWindowVisible(loaderWindow) ? 1 : 0) + "\n";
    r += "loader-file-unshared " + CheckUnshared(h.loaderPath) + "\n";
    r += "header-id " + CheckHeader(h.loaderPath, h.offsets[1]) + "\n";
    std::string count = "-";
    r += "messages-id " + CheckMessages(h.loaderPath, h.offsets[0], count) + "\n";
    r += "messages-count " + count + "\n";
    if (orders.queryEnd) r += "queryend-answer " + SendAndRecord(loaderWindow, WM_QUERYENDSESSION, 0) + "\n";
    if (orders.restart)
      r += "restart-answer " + SendAndRecord(loaderWindow, kRestartMessage, orders.restartWParam) + "\n";
    if (orders.report.empty()) orders.report = h.loaderPath + ".engine.txt";
  } else {
    r += "parse error " + h.error + "\n";
    if (orders.report.empty()) orders.report = std::string(module) + ".engine.txt";
  }
  if (!orders.hold.empty()) r += "hold " + Hold(orders.hold) + "\n";
  const std::string exitLine = "exit " + std::to_string(orders.exitCode) + "\n";
  if (orders.postRestart && h.error.empty()) {
    // Posting is the engine's last act: the report is written first, and
    // the engine ends right after the post, so that the loader finds the
    // request in its queue only as (or after) it sees the engine end.
    WriteWholeFile(orders.report, r + "post-restart posted\n" + exitLine);
    if (!PostMessageA(loaderWindow, kRestartMessage, kRestartWParam, 0))
      WriteWholeFile(orders.report, r + "post-restart failed " + std::to_string(GetLastError()) + "\n" + exitLine);
    return static_cast<int>(orders.exitCode);
  }
  r += exitLine;
  WriteWholeFile(orders.report, r);
  return static_cast<int>(orders.exitCode);
}
