// What the Windows side of joxpack's host system (HostSystem.h) shares: names
// crossing to the system as UTF-16 and back as UTF-8, the system's texts for
// its error codes, handles kept as integers, file identities, whole writes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "HostSystem.h"

namespace joxpack {

// HostSystem.h keeps a handle as an integer, the same member on both sides.
// NOLINTNEXTLINE(performance-no-int-to-ptr): that integer was a HANDLE
inline HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t Number(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// False for bytes that are not UTF-8.
bool ToWide(const std::string& utf8, std::wstring& wide);
// A lone surrogate becomes U+FFFD.
std::string ToUtf8(const wchar_t* wide, std::size_t length);
std::string ToUtf8(const std::wstring& wide);

// The system's text for an error code, without its line break and full stop.
std::string SystemText(DWORD code);

// The problem with a name that is not UTF-8.
extern const char kNotUtf8[];

// Opens path for nothing but asking about it: any file, directory or device,
// whoever else has it open.
HANDLE OpenToAsk(const std::wstring& path);

// The volume serial number and file index of an open file.
bool IdOf(HANDLE file, FileId& id, BY_HANDLE_FILE_INFORMATION& info);

// Writes all of bytes; false with the system's error code in failure.
bool WriteAll(HANDLE file, const char* bytes, std::size_t size, DWORD& failure);

}  // namespace joxpack
