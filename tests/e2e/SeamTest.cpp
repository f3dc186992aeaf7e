// Checks, under Wine, what only the Windows builds contain: the real side of
// the system seam (src/common/Win32.cpp) and the loader's own C functions.
// Linked like the loader (no C runtime, an entry point of its own, the same
// compile options), run by test_seam.py:
//
//   seam_test.exe BESIDE-BEFORE BESIDE-AFTER
//
// where both arguments name libraries in the program's own directory (no
// path, no system library of that name): the first must load before the
// library search is restricted, the second must not load after. Prints one
// line for each check that failed, then "checks N failed M", and ends with
// exit code M. It starts itself once as "seam_test.exe child HANDLE".
#include "common/PrivateFolder.h"
#include "common/Win32.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

unsigned failures = 0;
unsigned checks = 0;

void Write(const char* text) {
  ::DWORD done = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<::DWORD>(std::strlen(text)), &done, nullptr);
}

void WriteNumber(unsigned long long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  Write(text);
}

void Check(bool ok, const char* what) {
  ++checks;
  if (ok) return;
  ++failures;
  Write("FAILED: ");
  Write(what);
  Write("\n");
}

bool SameBytes(const unsigned char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  return true;
}

// The C functions: this file is compiled without the compiler's own
// versions of them (-fno-builtin), so every call below reaches the
// loader's.
void CLibrary() {
  unsigned char b[12];
  auto fill = [&b]() {
    for (int i = 0; i < 12; ++i) b[i] = static_cast<unsigned char>('0' + i);
  };

  fill();
  Check(std::memcpy(b + 6, "abcd", 3) == b + 6 && SameBytes(b, "012345abc9:;", 12),
        "memcpy copies the count, returns the destination");
  fill();
  Check(std::memcpy(b, "xyz", 0) == b && SameBytes(b, "0123456789:;", 12), "memcpy of nothing");

  fill();
  Check(std::memmove(b + 2, b, 6) == b + 2 && SameBytes(b, "0101234589:;", 12),
        "memmove to a higher overlapping destination");
  fill();
  Check(std::memmove(b, b + 2, 6) == b && SameBytes(b, "2345676789:;", 12),
        "memmove to a lower overlapping destination");
  fill();
  Check(std::memmove(b + 3, b + 3, 5) == b + 3 && SameBytes(b, "0123456789:;", 12), "memmove onto itself");
  fill();
  Check(std::memmove(b + 1, b, 0) == b + 1 && SameBytes(b, "0123456789:;", 12), "memmove of nothing");

  fill();
  Check(std::memset(b + 1, 0x141, 4) == b + 1 && SameBytes(b, "0AAAA56789:;", 12),
        "memset sets the count to the value as an unsigned char");

  const unsigned char high[] = {1, 0x80, 5};
  const unsigned char low[] = {1, 0x7F, 9};
  Check(std::memcmp(high, low, 3) > 0 && std::memcmp(low, high, 3) < 0,
        "memcmp orders by the first differing byte, unsigned");
  Check(std::memcmp(high, low, 1) == 0 && std::memcmp(high, low, 0) == 0,
        "memcmp looks at no byte past the count");
  Check(std::memcmp("ab", "ab", 2) == 0, "memcmp of equal bytes");

  const char text[] = "a\xFFxbx";
  Check(std::memchr(text, 'x', 5) == text + 2, "memchr finds the first");
  Check(std::memchr(text, 0x1FF, 5) == text + 1, "memchr looks for the value as an unsigned char");
  Check(std::memchr(text, 'b', 3) == nullptr && std::memchr(text, 'a', 0) == nullptr,
        "memchr looks at no byte past the count");

  Check(std::strlen("") == 0 && std::strlen("abc") == 3, "strlen");
}

void Platform() {
  win::DWORD id = 12345;
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  Check(::GetVersionExA(&info) != 0, "the system answers GetVersionExA");
  Check(win::GetVersionPlatformId(&id) == TRUE && id == info.dwPlatformId,
        "GetVersionPlatformId gives the system's platform");
}

void ExitCode() {
  Check(win::GetCurrentProcess() == ::GetCurrentProcess(), "GetCurrentProcess is the system's pseudo handle");
  // A query that fails leaves the caller's value as it was and says so.
  win::DWORD code = 77;
  Check(win::GetExitCodeProcess(nullptr, &code) == FALSE && code == 77,
        "GetExitCodeProcess of no process fails and leaves the value");
  Check(win::GetExitCodeProcess(win::GetCurrentProcess(), &code) == TRUE && code == STILL_ACTIVE,
        "GetExitCodeProcess of a running process gives STILL_ACTIVE");
}

// Starts a child through the seam and waits for it: its exit code, or 99
// when it did not start or end.
DWORD RunChild(char* line, const char* what) {
  win::ProcessInformation child{};
  Check(win::CreateProcessA(line, &child) == TRUE, what);
  if (!child.process) return 99;
  ::WaitForSingleObject(child.process, 60000);
  DWORD code = 99;
  ::GetExitCodeProcess(child.process, &code);
  ::CloseHandle(child.thread);
  ::CloseHandle(child.process);
  return code;
}

// The engine is started without the loader's handles: a child started
// through the seam finds no handle that its parent made inheritable.
void ChildGetsNoHandle() {
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  HANDLE event = ::CreateEventA(&inheritable, TRUE, FALSE, nullptr);
  char line[MAX_PATH + 64] = "\"";
  DWORD n = ::GetModuleFileNameA(nullptr, line + 1, MAX_PATH);
  Check(event != nullptr && n > 0 && n < MAX_PATH, "an inheritable event and the program's own path");
  char* p = line + 1 + n;
  const char tail[] = "\" child ";
  for (const char* t = tail; *t; ++t) *p++ = *t;
  auto value = reinterpret_cast<std::uintptr_t>(event);
  for (int shift = 60; shift >= 0; shift -= 4) *p++ = "0123456789abcdef"[(value >> shift) & 15];
  *p = 0;
  Check(RunChild(line, "CreateProcessA starts the child") == 0, "the child has no handle of its parent");
  ::CloseHandle(event);
}

// The child: exit code 0 when the handle it was given is none of its own.
[[noreturn]] void Child(const char* hex) {
  std::uintptr_t value = 0;
  for (const char* p = hex; *p; ++p) value = value * 16 + static_cast<std::uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
  DWORD flags = 0;
  ::ExitProcess(::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0);
}

void SystemText() {
  // The system's text of an error in the default language, as the loader's
  // error boxes show it.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  char expected[256];
  DWORD n = ::FormatMessageA(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, expected, sizeof expected, nullptr);
  Check(n > 0, "the system has a text for ERROR_FILE_NOT_FOUND");
  char got[256];
  win::DWORD m = win::FormatMessageA(flags, ERROR_FILE_NOT_FOUND, got, sizeof got);
  Check(m == n && std::memcmp(got, expected, n) == 0, "FormatMessageA gives the system's text");
}

void LeadBytes() {
  CPINFO info{};
  Check(::GetCPInfo(CP_ACP, &info) != 0, "the system answers GetCPInfo");
  unsigned char ranges[16];
  std::memset(ranges, 0x5A, sizeof ranges);
  Check(win::GetAnsiLeadByteRanges(ranges) == TRUE, "GetAnsiLeadByteRanges succeeds");
  bool same = true;
  for (int i = 0; i < 12; ++i) same = same && ranges[i] == info.LeadByte[i];
  Check(same, "GetAnsiLeadByteRanges gives the code page's lead-byte ranges");
  Check(ranges[12] == 0x5A && ranges[15] == 0x5A, "GetAnsiLeadByteRanges writes 12 bytes and no more");
}

// The loader's heap: a block given back is free again. A block this large
// has an address range of its own, which the system gives back with it.
void Heap() {
  const std::size_t size = std::size_t{16} << 20;
  void* block = win::HeapAlloc(size);
  Check(block != nullptr && ::HeapSize(::GetProcessHeap(), 0, block) >= size,
        "HeapAlloc gives 16 MiB of the process heap");
  if (!block) return;
  win::HeapFree(block);
  MEMORY_BASIC_INFORMATION info{};
  Check(::VirtualQuery(block, &info, sizeof info) == sizeof info && info.State != MEM_COMMIT,
        "HeapFree gives the block back");
  win::HeapFree(nullptr);
}

void DllSearch(const char* before, const char* after) {
  HMODULE early = ::LoadLibraryA(before);
  Check(early != nullptr, "a library beside the program loads before the search is restricted");
  Check(win::RestrictDllSearch() == TRUE, "RestrictDllSearch succeeds");
  HMODULE late = ::LoadLibraryA(after);
  Check(late == nullptr, "a library beside the program does not load after the search is restricted");
}

// A path in the program's own directory.
void Beside(const char* name, char* path) {
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  while (n > 0 && path[n - 1] != '\\') --n;
  path[n] = 0;
  ::lstrcatA(path, name);
}

// Whether a folder's access list, as the system reads it back, gives
// Everyone (S-1-1-0) anything.
bool EveryoneMay(const char* folder) {
  alignas(8) unsigned char sd[1024];
  DWORD needed = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  alignas(8) unsigned char everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!::GetFileSecurityA(folder, DACL_SECURITY_INFORMATION, sd, sizeof sd, &needed) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) ||
      !::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size))
    return true;
  if (!present || !dacl) return true;  // no list: everyone may do anything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return true;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && ace->Mask != 0 && ::EqualSid(&ace->SidStart, everyone))
      return true;
  }
  return false;
}

// The administrators-only rights as the system keeps them. Wine keeps a
// folder's rights as the Unix mode of its directory: the owner's and the
// group's bits for the entries its user's token matches, the others' bits
// for Everyone. So all it can show of them is that the descriptor takes
// every right from Everyone (the others' bits), where a folder that takes
// its parent's rights lets Everyone read. The descriptor's exact entries,
// owner and protection are the unit tests' (the stand-in reads it).
void AdminOnlyRights(const char* folder) {
  char plain[MAX_PATH];
  Beside("plain", plain);
  Check(win::CreateDirectoryA(plain, nullptr) == TRUE && EveryoneMay(plain),
        "a folder with its parent's rights lets Everyone in");
  Check(!EveryoneMay(folder), "the administrators-only folder gives Everyone nothing");
  ::RemoveDirectoryA(plain);
}

// The search the loader makes of its folder: every entry, once.
void FolderSearch(const char* folder, const char* file) {
  char pattern[MAX_PATH];
  ::lstrcpyA(pattern, folder);
  ::lstrcatA(pattern, "\\*");
  win::FindData data;
  const char* name = data.name;
  int dots = 0, files = 0, others = 0;
  win::HANDLE find = win::FindFirstFileA(pattern, &data);
  Check(find != win::InvalidHandle(), "FindFirstFileA searches the folder");
  if (find == win::InvalidHandle()) return;
  do {
    if (::lstrcmpA(name, ".") == 0 || ::lstrcmpA(name, "..") == 0) ++dots;
    else if (::lstrcmpiA(name, file) == 0) ++files;
    else ++others;
  } while (win::FindNextFileA(find, &data));
  Check(::GetLastError() == ERROR_NO_MORE_FILES, "FindNextFileA ends with ERROR_NO_MORE_FILES");
  Check(win::FindClose(find) == TRUE, "FindClose ends the search");
  Check(dots == 2 && files == 1 && others == 0, "the search gives . and .. and the one file");
}

// The engine's clean room: a folder of its own with the administrators-only
// rights, a file in it held so that others may only read it, which others
// can then neither write, delete, rename nor replace, and which the system
// still starts; the folder's removal.
void CleanRoom() {
  unsigned char a[16] = {}, b[16] = {};
  Check(win::GenerateRandom(a, sizeof a) == TRUE && win::GenerateRandom(b, sizeof b) == TRUE &&
            std::memcmp(a, b, sizeof a) != 0,
        "GenerateRandom gives new bytes every time");
  // Wine runs every program with an elevated token.
  Check(win::TokenHasGroup(AdministratorsSid()) == TRUE, "TokenHasGroup sees the elevated token's Administrators");
  alignas(8) unsigned char guests[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof guests;
  Check(::CreateWellKnownSid(WinBuiltinGuestsSid, nullptr, guests, &size) && win::TokenHasGroup(guests) == FALSE,
        "TokenHasGroup does not see a group the token lacks");

  char folder[MAX_PATH];
  Beside("room", folder);
  Check(win::CreateDirectoryA(folder, kAdminOnlyDescriptor) == TRUE, "CreateDirectoryA with the descriptor");
  Check(win::CreateDirectoryA(folder, nullptr) == FALSE && ::GetLastError() == ERROR_ALREADY_EXISTS,
        "CreateDirectoryA refuses a name that exists, with ERROR_ALREADY_EXISTS");
  AdminOnlyRights(folder);

  char inFolder[MAX_PATH], file[MAX_PATH], self[MAX_PATH], other[MAX_PATH];
  ::lstrcpyA(inFolder, folder);
  ::lstrcatA(inFolder, "\\");
  Check(win::GetTempFileNameA(inFolder, "INS", 0, file) != 0, "GetTempFileNameA makes a file in the folder");
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  Check(::CopyFileA(self, file, FALSE) != 0, "a program in the folder");
  Beside("other.exe", other);
  ::CopyFileA(self, other, FALSE);

  win::HANDLE lock = win::CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Check(lock != win::InvalidHandle(), "the file is held for reading, others allowed to read only");
  HANDLE writer = ::CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  Check(writer == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION, "nobody can write it");
  Check(!::DeleteFileA(file) && ::GetLastError() == ERROR_SHARING_VIOLATION, "nobody can delete it");
  char renamed[MAX_PATH];
  ::lstrcpyA(renamed, folder);
  ::lstrcatA(renamed, "\\renamed.exe");
  Check(!::MoveFileA(file, renamed) && ::GetLastError() == ERROR_SHARING_VIOLATION, "nobody can rename it");
  Check(!::MoveFileExA(other, file, MOVEFILE_REPLACE_EXISTING), "nobody can replace it");
  FolderSearch(folder, file + ::lstrlenA(inFolder));

  // The system starts the held file: the child's code 0 says it ran.
  char line[MAX_PATH + 16] = "\"";
  ::lstrcatA(line, file);
  ::lstrcatA(line, "\" child 0");
  Check(RunChild(line, "CreateProcessA starts a file held that way") == 0, "the held file ran");

  Check(win::RemoveDirectoryA(folder) == FALSE && ::GetLastError() == ERROR_DIR_NOT_EMPTY,
        "RemoveDirectoryA refuses a folder that holds a file, with ERROR_DIR_NOT_EMPTY");
  win::CloseHandle(lock);
  Check(::DeleteFileA(file) != 0, "the file goes once it is let go of");
  Check(win::RemoveDirectoryA(folder) == TRUE, "RemoveDirectoryA removes the empty folder");
  Check(win::RemoveDirectoryA(folder) == FALSE && ::GetLastError() == ERROR_FILE_NOT_FOUND,
        "RemoveDirectoryA of a folder that is gone fails with ERROR_FILE_NOT_FOUND");
  ::DeleteFileA(other);
}

// The command line's two last words (names without spaces or quotes).
bool Arguments(char* line, const char** first, const char** second) {
  const char* words[8];
  int n = 0;
  char* p = line;
  while (*p) {
    while (*p == ' ') *p++ = 0;
    if (!*p) break;
    if (n < 8) words[n++] = p;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') ++p;
      if (*p) ++p;
    }
    while (*p && *p != ' ') ++p;
  }
  if (n < 3) return false;
  *first = words[n - 2];
  *second = words[n - 1];
  return true;
}

}  // namespace

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, externally_visible)) void SeamTestEntry() {
  static char line[1024];
  const char* source = ::GetCommandLineA();
  std::size_t length = std::strlen(source);
  if (length >= sizeof line) length = sizeof line - 1;
  std::memcpy(line, source, length);
  line[length] = 0;
  const char* before = nullptr;
  const char* after = nullptr;
  if (!Arguments(line, &before, &after)) {
    Write("usage: seam_test BESIDE-BEFORE BESIDE-AFTER\n");
    ::ExitProcess(100);
  }
  if (before[0] == 'c' && before[1] == 'h' && before[2] == 'i' && before[3] == 'l' && before[4] == 'd' && !before[5])
    Child(after);
  CLibrary();
  Platform();
  ExitCode();
  ChildGetsNoHandle();
  SystemText();
  LeadBytes();
  Heap();
  CleanRoom();
  DllSearch(before, after);
  Write("checks ");
  WriteNumber(checks);
  Write(" failed ");
  WriteNumber(failures);
  Write("\n");
  ::ExitProcess(failures);
}
