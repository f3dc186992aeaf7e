// The host side of the system seam (tools/hostseam) for the calls a native
// tool has no use for: made from the seam's list of calls, each answers as
// a system without it would; the few that both sides answer alike answer
// without a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "common/Win32.h"

namespace {

constexpr win::DWORD kErrorInvalidHandle = 6;
constexpr win::DWORD kErrorCallNotImplemented = 120;

// Leaves a last error that no call below gives.
void SetOtherLastError() {
  ASSERT_FALSE(win::CloseHandle(reinterpret_cast<win::HANDLE>(std::intptr_t{1} << 20)));
  ASSERT_EQ(win::GetLastError(), kErrorInvalidHandle);
}

TEST(HostSeam, CallsAToolHasNoUseForFailAsWhereTheSystemLacksThem) {
  char buffer[win::MAX_PATH] = {};
  win::FindData found{};
  win::ProcessInformation process{};
  char line[] = "engine.exe";
  const struct {
    const char* call;
    std::function<bool()> answersItsFailure;
  } cases[] = {
      {"GetTempFileNameA", [&] { return win::GetTempFileNameA(".", "INS", 0, buffer) == 0; }},
      {"GetFullPathNameA", [&] { return win::GetFullPathNameA("a", sizeof buffer, buffer) == 0; }},
      {"FindFirstFileA", [&] { return win::FindFirstFileA(".\\*", &found) == win::InvalidHandle(); }},
      {"GetCommandLineA", [] { return std::strcmp(win::GetCommandLineA(), "") == 0; }},
      {"CreateProcessA", [&] { return win::CreateProcessA(line, &process) == 0; }},
      {"CreateWindowExA",
       [] { return win::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr) == nullptr; }},
      {"MsgWaitForMultipleObjects",
       [] { return win::MsgWaitForMultipleObjects(0, nullptr, 0, 0, win::QS_ALLINPUT_BEFORE_XP) == win::WAIT_FAILED; }},
      {"MessageBoxA", [] { return win::MessageBoxA(nullptr, "text", nullptr, win::MB_OK) == 0; }},
      {"GenerateRandom", [&] { return win::GenerateRandom(buffer, 16) == 0; }},
      {"RestrictDllSearch", [] { return win::RestrictDllSearch() == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    SetOtherLastError();
    EXPECT_TRUE(c.answersItsFailure());
    EXPECT_EQ(win::GetLastError(), kErrorCallNotImplemented);
  }
}

TEST(HostSeam, CallsBothSidesAnswerAlikeDoNotFail) {
  win::Msg msg{};
  const struct {
    const char* call;
    std::function<bool()> answers;
  } cases[] = {
      {"SetErrorMode", [] { return win::SetErrorMode(win::SEM_FAILCRITICALERRORS) == 0; }},
      {"GetSystemMetrics", [] { return win::GetSystemMetrics(win::SM_DBCSENABLED) == 0; }},
      {"PeekMessageA", [&] { return win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE) == 0; }},
      {"TranslateMessage", [&] { return win::TranslateMessage(&msg) == 0; }},
      {"InitCommonControls", [] { return win::InitCommonControls(), true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    SetOtherLastError();
    EXPECT_TRUE(c.answers());
    EXPECT_EQ(win::GetLastError(), kErrorInvalidHandle);
  }
}

}  // namespace
