// The whole loader sequence on an arbitrary package file.
//
// The input is the loader's own file. The run must end one of the
// documented ways: a package refused by the locator or the offset table
// shows the built-in corrupt text under the system's caption; a message
// table that does not load shows the error it returned; after that, an error
// box under the table's caption with the package's corrupt text, a zlib
// failure or "Out of memory"; or the engine runs, and then it is exactly
// what the offset table's size bound and Adler-32 allow. Whatever the end,
// nothing may stay open, allocated or on disk. Most generated inputs get
// their block CRCs put right (PackageMutator.h).
#include <cstring>
#include <string>

#include "FuzzHarness.h"
#include "PackageMutator.h"
#include "Reference.h"
#include "SetupLdr/SetupLdr.h"
#include "common/Memory.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"

namespace {

using fuzz::LE32;

struct Table {
  std::uint32_t engineSize, engineAdler32, messagesOffset;
};

// The acceptance checks, read straight from the bytes with the target's own
// copy of the format (see Reference.h).
bool Accepted(const std::string& file, Table& t) {
  static const unsigned char kID[12] = {'r', 'D', 'l', 'P', 't', 'S', '0', '2', 0x87, 0x65, 0x56, 0x78};
  if (file.size() < 60 || file.compare(48, 4, "Oxel") != 0) return false;
  std::uint32_t tableOffset = LE32(file, 52);
  if (LE32(file, 56) != ~tableOffset) return false;
  if (std::uint64_t{tableOffset} + 44 > file.size()) return false;
  if (std::memcmp(file.data() + tableOffset, kID, 12) != 0) return false;
  if (LE32(file, tableOffset + 12) > file.size()) return false;
  t.engineSize = LE32(file, tableOffset + 24);
  t.engineAdler32 = LE32(file, tableOffset + 28);
  t.messagesOffset = LE32(file, tableOffset + 32);
  return true;
}

std::string Text(const ByteString& s) { return std::string(s.data(), s.size()); }

struct Engine {
  bool started = false;
  std::string bytes;
};

bool IsQuestion(const standin::Box& box) { return box.style == (win::MB_YESNO | win::MB_ICONQUESTION); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  fuzz::FreshWorld();
  standin::World& w = standin::world();
  w.commandLine = "setup.exe";
  standin::WriteFile(fuzz::PackagePath(), file);
  Engine engine;
  w.onEngineStart = [&engine](const std::string& commandLine) {
    engine.started = true;
    engine.bytes = standin::ReadFile(commandLine.substr(0, commandLine.find(" /SL3 ")));
  };

  win::DWORD code = standin::RunToExit(LoaderMain);
  fuzz::CheckNothingLeft("after the run");
  const std::vector<standin::Box> boxes = w.boxes;
  const std::size_t processes = w.processes.size();
  const std::string codeText = "exit code " + std::to_string(code);

  Table t{};
  if (!Accepted(file, t)) {
    FUZZ_CHECK(code == 1 && boxes.size() == 1 && processes == 0, codeText);
    FUZZ_CHECK(boxes[0].nullCaption && boxes[0].text == kBuiltInCorruptText, boxes[0].text);
    return 0;
  }

  // The message table as the loader found it.
  std::string loadError;
  std::string texts[kMessageCount];
  try {
    File file;
    file.Open(fuzz::PackagePath().c_str(), win::GENERIC_READ, win::FILE_SHARE_READ);
    Error e = LoadMessageTable(file, static_cast<std::int32_t>(t.messagesOffset));
    if (e) {
      loadError = e.Text();
      FUZZ_CHECK(loadError.size() > 0, fuzz::KindOf(e));
    } else {
      for (int i = 0; i < kMessageCount; ++i) texts[i] = Text(MessageText(static_cast<MessageId>(i)));
      FreeMessageTable();
    }
  } catch (const standin::OutOfMemory&) {
    loadError = kOutOfMemoryText;
  }
  fuzz::CheckNothingLeft("after the message table");
  if (!loadError.empty()) {
    FUZZ_CHECK(code == 1 && boxes.size() == 1 && processes == 0, codeText);
    FUZZ_CHECK(boxes[0].nullCaption && boxes[0].style == win::MB_ICONERROR, boxes[0].text);
    FUZZ_CHECK(boxes[0].text == Text(AppendPeriod(ByteString(loadError.c_str()))), boxes[0].text);
    return 0;
  }

  // Only the start-up question may come before the end.
  for (std::size_t i = 0; i + 1 < boxes.size(); ++i) FUZZ_CHECK(IsQuestion(boxes[i]), boxes[i].text);
  FUZZ_CHECK(boxes.size() <= 2, std::to_string(boxes.size()) + " boxes");
  for (const standin::Box& box : boxes)
    if (IsQuestion(box)) FUZZ_CHECK(box.caption == texts[midStartupCaption], box.caption);

  if (code == 0) {
    FUZZ_CHECK(processes == 1 && engine.started, "no engine");
    FUZZ_CHECK(boxes.empty() || IsQuestion(boxes.back()), boxes.back().text);
    // EngineSize bounds the output (-1 is no bound); the Adler-32 proves it.
    FUZZ_CHECK(t.engineSize == 0xFFFFFFFFu || engine.bytes.size() <= t.engineSize,
               std::to_string(engine.bytes.size()) + " engine bytes");
    FUZZ_CHECK(fuzz::Adler32(engine.bytes) == t.engineAdler32, "engine Adler-32");
    return 0;
  }

  FUZZ_CHECK(code == 1 && processes == 0 && !boxes.empty(), codeText);
  const standin::Box& box = boxes.back();
  FUZZ_CHECK(box.style == win::MB_ICONERROR, box.text);
  const std::string& caption = texts[midErrorCaption];
  FUZZ_CHECK(caption.empty() ? box.nullCaption : !box.nullCaption && box.caption == caption, box.caption);
  const std::string corrupt = texts[midPackageCorrupt].empty() ? kBuiltInCorruptText : texts[midPackageCorrupt];
  const bool known = box.text == Text(AppendPeriod(ByteString(corrupt.c_str()))) ||
                     box.text.rfind("zlib: Internal error. Code ", 0) == 0 || box.text == "Out of memory.";
  FUZZ_CHECK(known, box.text);
  return 0;
}
