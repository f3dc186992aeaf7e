// The stand-in's run in a child process: everything the loader did there
// reaches the test in the parent.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/StandIn.h"

namespace {

// A record with something in every field, none of it a default value.
standin::RunRecord FullRecord() {
  standin::RunRecord r;
  standin::Box box;
  box.hasOwner = true;
  box.text = std::string("Instalar?\0x", 11);
  box.nullCaption = true;
  box.caption = "Pergunta";
  box.style = win::MB_YESNO | win::MB_ICONQUESTION;
  box.answer = -3;
  box.openFiles = 2;
  box.openFilePaths = {"C:\\Setup\\setup.exe", "C:\\TEMP\\a.tmp"};
  box.liveWindows = 4;
  r.boxes = {box, standin::Box{}};
  r.processes = {{"\"C:\\TEMP\\INS1.tmp\" /SL3 $A04F2", {"C:\\TEMP\\INS1.tmp"}, 1}, {"second", {}, 5}};
  r.sleeps = {100, 0, 4000000000u};
  standin::MessageResult message;
  message.message.send = false;
  message.message.window = reinterpret_cast<win::HWND>(0xA04F2);
  message.message.message = win::WM_USER + 1;
  message.message.wParam = 7;
  message.message.lParam = -8;
  message.message.toThread = true;
  message.delivered = true;
  message.result = -9;
  r.messageResults = {message};
  r.staticCalls = {{reinterpret_cast<win::HWND>(0xA04F6), win::WM_QUERYENDSESSION, 10, -11}};
  r.calls = {"CreateFileA C:\\Setup\\setup.exe", ""};
  r.createdFiles = {"C:\\TEMP\\INS1.tmp"};
  r.deletedFiles = {"C:\\TEMP\\INS1.tmp", "C:\\TEMP\\INS2.tmp"};
  r.createdFolders = {{"C:\\TEMP\\JOX1", "inherited"}, {"C:\\TEMP\\JOX2", "owner S-1-5-32-544; protected"}};
  r.removedFolders = {"C:\\TEMP\\JOX2"};
  r.initCommonControlsCalls = 2;
  r.criticalErrorBoxes = 3;
  r.adjustedPrivileges = {{1, {19, -1}, win::SE_PRIVILEGE_ENABLED}};
  r.exitWindowsFlags = {win::EWX_REBOOT, 0};
  return r;
}

void ExpectSameBox(const standin::Box& got, const standin::Box& want) {
  EXPECT_EQ(got.hasOwner, want.hasOwner);
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.nullCaption, want.nullCaption);
  EXPECT_EQ(got.caption, want.caption);
  EXPECT_EQ(got.style, want.style);
  EXPECT_EQ(got.answer, want.answer);
  EXPECT_EQ(got.openFiles, want.openFiles);
  EXPECT_EQ(got.openFilePaths, want.openFilePaths);
  EXPECT_EQ(got.liveWindows, want.liveWindows);
}

TEST(StandInChildRun, EveryRecordOfTheChildReachesTheParent) {
  standin::Reset();
  win::DWORD code = standin::RunAsProcess([] {
    static_cast<standin::RunRecord&>(standin::world()) = FullRecord();
    return win::DWORD{9};
  });
  EXPECT_EQ(code, 9u);
  const standin::RunRecord want = FullRecord();
  const standin::World& got = standin::world();

  ASSERT_EQ(got.boxes.size(), want.boxes.size());
  for (std::size_t i = 0; i < want.boxes.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i));
    ExpectSameBox(got.boxes[i], want.boxes[i]);
  }
  ASSERT_EQ(got.processes.size(), want.processes.size());
  for (std::size_t i = 0; i < want.processes.size(); ++i) {
    EXPECT_EQ(got.processes[i].commandLine, want.processes[i].commandLine);
    EXPECT_EQ(got.processes[i].openFilesAtStart, want.processes[i].openFilesAtStart);
    EXPECT_EQ(got.processes[i].liveWindowsAtStart, want.processes[i].liveWindowsAtStart);
  }
  EXPECT_EQ(got.sleeps, want.sleeps);
  ASSERT_EQ(got.messageResults.size(), 1u);
  const standin::MessageResult& m = got.messageResults[0];
  EXPECT_EQ(m.message.send, false);
  EXPECT_EQ(m.message.window, want.messageResults[0].message.window);
  EXPECT_EQ(m.message.message, win::WM_USER + 1);
  EXPECT_EQ(m.message.wParam, 7u);
  EXPECT_EQ(m.message.lParam, -8);
  EXPECT_TRUE(m.message.toThread);
  EXPECT_TRUE(m.delivered);
  EXPECT_EQ(m.result, -9);
  ASSERT_EQ(got.staticCalls.size(), 1u);
  EXPECT_EQ(got.staticCalls[0].window, want.staticCalls[0].window);
  EXPECT_EQ(got.staticCalls[0].message, win::WM_QUERYENDSESSION);
  EXPECT_EQ(got.staticCalls[0].wParam, 10u);
  EXPECT_EQ(got.staticCalls[0].lParam, -11);
  // The end of the child is a call of its own.
  std::vector<std::string> calls = want.calls;
  calls.push_back("ExitProcess 9");
  EXPECT_EQ(got.calls, calls);
  EXPECT_EQ(got.createdFiles, want.createdFiles);
  EXPECT_EQ(got.deletedFiles, want.deletedFiles);
  EXPECT_EQ(got.createdFolders, want.createdFolders);
  EXPECT_EQ(got.removedFolders, want.removedFolders);
  EXPECT_EQ(got.initCommonControlsCalls, 2);
  EXPECT_EQ(got.criticalErrorBoxes, 3);
  ASSERT_EQ(got.adjustedPrivileges.size(), 1u);
  EXPECT_EQ(got.adjustedPrivileges[0].count, 1u);
  EXPECT_EQ(got.adjustedPrivileges[0].luid.low, 19u);
  EXPECT_EQ(got.adjustedPrivileges[0].luid.high, -1);
  EXPECT_EQ(got.adjustedPrivileges[0].attributes, win::SE_PRIVILEGE_ENABLED);
  EXPECT_EQ(got.exitWindowsFlags, want.exitWindowsFlags);
  EXPECT_EQ(standin::LastProcessEnd().exitCode, 9u);
}

}  // namespace
