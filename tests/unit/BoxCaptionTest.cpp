// What each box of a whole run shows as its caption when the table leaves
// the text for it empty: the error boxes of the outer guard the system's
// default caption (a null caption), every other box none (the empty text as
// it stands).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackWriter.h"
#include "SetupLdr/EngineLaunch.h"
#include "SetupLdr/SetupLdr.h"
#include "StandIn.h"
#include "messages/MsgIDs.h"

namespace pw = packwriter;
using standin::world;

namespace {

TEST(BoxCaption, AnEmptyCaptionIsTheSystemsDefaultOnlyOnAnErrorBox) {
  const struct {
    const char* box;
    MessageId caption;  // the text the table leaves empty
    void (*system)();
    win::DWORD exitCode;
    MessageId text;  // a text of the table that the box shows
    win::UINT style;
    bool nullCaption;
  } cases[] = {
      {"start-up question", midStartupCaption, [] { world().boxAnswers = {win::IDNO}; }, 2, midStartupQuestion,
       win::MB_YESNO | win::MB_ICONQUESTION, false},
      {"Win32s refusal", midErrorCaption, [] { world().platformId = win::VER_PLATFORM_WIN32s; }, 1,
       midPlatformNotSupported, win::MB_ICONERROR | win::MB_OK, false},
      {"restart failure", midErrorCaption,
       [] {
         world().commandLine = "setup.exe /SP-";
         world().engineExitCode = 7;
         world().engineWakeUps = {{standin::EngineMessage{true, nullptr, kRestartRequestMessage, 10000, 0}}};
         world().exitWindowsFails = true;
       },
       7, midRestartFailed, win::MB_ICONWARNING | win::MB_OK, false},
      {"error box", midErrorCaption,
       [] {
         world().commandLine = "setup.exe /SP-";
         world().createProcessError = 193;
       },
       1, midTempFileRunFailed, win::MB_ICONERROR, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    standin::Reset();
    standin::SetUpLoaderSystem();
    pw::PackageInput input;
    input.loaderImage = pw::StubLoaderImage();
    input.engine = "engine";
    input.messages = pw::DefaultMessages();
    input.messages[c.caption] = "";
    standin::WriteFile(standin::kLoaderPath, pw::BuildPackage(input, nullptr));
    c.system();

    EXPECT_EQ(standin::RunAsProcess(LoaderMain), c.exitCode);
    ASSERT_EQ(world().boxes.size(), 1u);
    const standin::Box& box = world().boxes[0];
    // The box is the one meant: it shows the table's text (up to its first
    // argument).
    std::string text = pw::DefaultMessages()[c.text];
    text = text.substr(0, text.find('%'));
    EXPECT_NE(box.text.find(text), std::string::npos) << box.text;
    EXPECT_EQ(box.style, c.style);
    EXPECT_EQ(box.nullCaption, c.nullCaption);
    EXPECT_EQ(box.caption, "");
  }
}

}  // namespace
