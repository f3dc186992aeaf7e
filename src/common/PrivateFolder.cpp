#include "common/PrivateFolder.h"

#include "common/Owner.h"
#include "common/Win32.h"

// Little-endian, as the system reads it.
alignas(4) const unsigned char kAdminOnlyDescriptor[kAdminOnlyDescriptorSize] = {
    // SECURITY_DESCRIPTOR_RELATIVE: revision 1; control SE_SELF_RELATIVE |
    // SE_DACL_PROTECTED | SE_DACL_PRESENT; owner at 72, no group, no SACL,
    // DACL at 20.
    1, 0, 0x04, 0x90, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
    // ACL: revision 2, 52 bytes, 2 entries.
    2, 0, 52, 0, 2, 0, 0, 0,
    // ACCESS_ALLOWED_ACE, OBJECT_INHERIT | CONTAINER_INHERIT, 20 bytes,
    // FILE_ALL_ACCESS, S-1-5-18 (SYSTEM).
    0, 3, 20, 0, 0xFF, 0x01, 0x1F, 0, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
    // The same, 24 bytes, S-1-5-32-544 (Administrators).
    0, 3, 24, 0, 0xFF, 0x01, 0x1F, 0, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,
    // The owner: S-1-5-32-544. Without it the creator's default owner
    // would be taken, which may be the user, whose programs without
    // administrator rights could then rewrite the access list.
    1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

namespace {

struct FindTraits {
  using Type = win::HANDLE;
  static Type Invalid() { return win::InvalidHandle(); }
  static void Release(Type find) { win::FindClose(find); }
};

bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// "." or "..": the folder itself and its parent.
bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

}  // namespace

Error CreatePrivateFolder(const ByteString& directory, bool adminOnly, ByteString& folder) {
  // No name is no directory, not the current one.
  if (directory.empty()) return FileError(win::ERROR_DIRECTORY);
  folder = directory;
  folder += kPrivateFolderPrefix;
  std::size_t digits = folder.size();
  folder.append(kPrivateFolderDigits, '0');
  win::DWORD code = win::ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < kPrivateFolderAttempts && code == win::ERROR_ALREADY_EXISTS; ++attempt) {
    unsigned char random[kPrivateFolderDigits / 2];
    if (!win::GenerateRandom(random, sizeof random)) {
      // Before Windows XP there is no random source: the tick count, another
      // one at each attempt, makes a name that is new but can be guessed.
      // Whoever guesses it can only make the run fail, since the name must
      // not exist yet.
      win::DWORD ticks = win::GetTickCount() + static_cast<win::DWORD>(attempt);
      for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(ticks >> (8 * (i & 3)));
    }
    for (std::size_t i = 0; i < sizeof random; ++i) {
      folder[digits + 2 * i] = "0123456789ABCDEF"[random[i] >> 4];
      folder[digits + 2 * i + 1] = "0123456789ABCDEF"[random[i] & 15];
    }
    if (win::CreateDirectoryA(folder.c_str(), adminOnly ? kAdminOnlyDescriptor : nullptr)) return Error();
    code = win::GetLastError();
  }
  folder.clear();
  return FileError(code);
}

bool FolderHoldsOnly(const ByteString& folder, const char* name) {
  ByteString pattern = folder;
  pattern += "\\*";
  win::FindData entry;
  Unique<FindTraits> find(win::FindFirstFileA(pattern.c_str(), &entry));
  if (!find) return false;
  bool seen = false;
  do {
    if (IsDotEntry(entry.name)) continue;
    if (!SameName(entry.name, name)) return false;
    seen = true;
  } while (win::FindNextFileA(find.get(), &entry));
  return seen;
}
