// The message table: loading and verifying it from the package file, and the
// error reporting that reads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PackWriter.h"
#include "support/StandIn.h"
#include "common/Errors.h"
#include "common/LeadBytes.h"
#include "common/Memory.h"
#include "common/OpenScopes.h"
#include "SetupLdr/SetupLdr.h"
#include "common/Files.h"
#include "messages/Msgs.h"
#include "package/BlockReader.h"

namespace {

using packwriter::PatchU32;
using packwriter::ReadU32;

const std::string kPackagePath = "C:\\Setup\\setup.exe";
const std::string kImage = packwriter::StubLoaderImage(1000);

std::string Str(const ByteString& s) { return std::string(s.data(), s.size()); }

// Windows-1252 bytes of a UTF-8 text whose letters all lie below U+0100.
std::string Windows1252(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC2 || c == 0xC3) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const std::string kCorruptText = Windows1252(
    "Os arquivos de instalação estão corrompidos, e o módulo VRX32.JOX não pode ser executado. "
    "\r\n\r\nPor favor, obtenha uma nova cópia do programa.");

// How a call failed: the error's kind and text, or "out of memory" when it
// went to the out-of-memory handler.
struct Raised {
  std::string kind;  // "" when there was no error
  std::string text;
};

template <typename F>
Raised Catch(F&& f) {
  try {
    Error e = f();
    if (!e) return {};
    return {standin::KindName(e.Kind()), e.Text()};
  } catch (const standin::OutOfMemory&) {
    return {"out of memory", ""};
  }
}

int FilledTexts() {
  int filled = 0;
  for (int id = 0; id < kMessageCount; ++id) filled += !MessageText(static_cast<MessageId>(id)).empty();
  return filled;
}

// The loader's out-of-memory handler undoes what is open (a load that is
// running among it) before it shows anything; this one does the same and
// records what the table and the files look like right after, then lets the
// test go on.
struct AfterAbandon {
  int calls = 0;
  int filledTexts = 0;
  int openFiles = 0;
};
AfterAbandon afterAbandon;

void AbandonLoadAndThrow() {
  UndoOpenScopes();
  ++afterAbandon.calls;
  afterAbandon.filledTexts += FilledTexts();
  afterAbandon.openFiles += standin::OpenFiles();
  throw standin::OutOfMemory{};
}

std::size_t TextsStart(const std::string& table) { return 557 + ReadU32(table, 123); }

// Sets MessagesSize and its complement.
void SetSize(std::string& table, std::uint32_t size) {
  PatchU32(table, 115, size);
  PatchU32(table, 119, ~size);
}

void SetLength(std::string& table, int id, std::uint16_t length) {
  table[135 + 2 * id] = static_cast<char>(length & 0xFF);
  table[136 + 2 * id] = static_cast<char>(length >> 8);
  packwriter::RefreshMessageTableCRCs(table);
}

class MessageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    SetOutOfMemoryHandler(AbandonLoadAndThrow);
    afterAbandon = AfterAbandon();
    InitLeadBytes();
    FreeMessageTable();
    baseline_ = standin::LiveAllocations();
  }
  void TearDown() override { FreeMessageTable(); }

  // The package file: the loader's image, then the messages block.
  void WritePackage(const std::string& block) { standin::WriteFile(kPackagePath, kImage + block); }

  // Opens the package file as the loader does and loads its table.
  Raised Load(const std::string& path = kPackagePath) {
    return Catch([&] {
      File file;
      file.Open(ByteString(path.data(), path.size()), win::GENERIC_READ, win::FILE_SHARE_READ);
      return LoadMessageTable(file, static_cast<std::int32_t>(kImage.size()));
    });
  }

  void LoadDefaultTable() {
    WritePackage(packwriter::CompressedBlock(packwriter::MessageTableData(defaults_), 9));
    ASSERT_EQ(Load().kind, "");
    ASSERT_EQ(Str(MessageText(midPackageCorrupt)), defaults_[midPackageCorrupt]);
  }

  void ExpectTableEmptyAndReleased() {
    EXPECT_EQ(FilledTexts(), 0);
    EXPECT_EQ(standin::LiveAllocations(), baseline_);
    EXPECT_EQ(standin::OpenFiles(), 0);
  }

  // How many allocations one load makes: the smallest n whose failure the
  // load never meets, minus one. Wherever the load runs out of memory,
  // abandoning it leaves no text and no file of its own open.
  long AllocationsOfLoad() {
    afterAbandon = AfterAbandon();
    for (long n = 1; n < 2000; ++n) {
      FreeMessageTable();
      standin::world().failAllocationNumber = n;
      Raised r = Load();
      standin::world().failAllocationNumber = 0;
      if (r.kind != "out of memory") {
        EXPECT_EQ(afterAbandon.calls, n - 1);
        EXPECT_EQ(afterAbandon.filledTexts, 0);
        // Only the package file, which the caller holds, was open; the first
        // allocation is the test's own copy of the path, made before it.
        EXPECT_EQ(afterAbandon.openFiles, afterAbandon.calls - 1);
        return n - 1;
      }
      ExpectTableEmptyAndReleased();
    }
    ADD_FAILURE() << "the load never stopped allocating";
    return -1;
  }

  std::vector<std::string> defaults_ = packwriter::DefaultMessages();
  long baseline_ = 0;
};

TEST_F(MessageTableTest, BuiltInTextsAreWindows1252) {
  EXPECT_EQ(std::string(kBuiltInCorruptText), kCorruptText);
}

TEST_F(MessageTableTest, LoadsWellFormedTables) {
  std::vector<std::string> withNul = defaults_;
  withNul[10] = std::string("ab\0cd", 5);
  withNul[11] = "after the NUL";
  std::vector<std::string> oneByteTexts(kMessageCount, "");
  oneByteTexts[64] = "E";

  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string extra;
    bool compressed;
  };
  const Case cases[] = {
      {"package's own, stored", defaults_, std::string(3, '\0'), false},
      {"package's own, compressed", defaults_, std::string(3, '\0'), true},
      {"no extra bytes", defaults_, "", true},
      {"extra bytes of any value", defaults_, "\xFF\x01\x80\x00\x7F", false},
      {"NUL inside a text", withNul, std::string(3, '\0'), false},
      {"all empty but one", oneByteTexts, std::string(3, '\0'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = packwriter::MessageTableData(c.texts, c.extra);
    WritePackage(c.compressed ? packwriter::CompressedBlock(table, 9) : packwriter::StoredBlock(table));
    ASSERT_EQ(Load().text, "");
    for (int id = 0; id < kMessageCount; ++id) {
      std::string expected = c.texts[id].substr(0, c.texts[id].find('\0'));
      ASSERT_EQ(Str(MessageText(static_cast<MessageId>(id))), expected) << "id " << id;
    }
    // An identifier past the table has no text, also while the table is loaded.
    EXPECT_TRUE(MessageText(kMessageCount).empty());
    EXPECT_EQ(standin::OpenFiles(), 0);
    // Opened once, on the handle that Load() opens and hands to the load.
    EXPECT_EQ(standin::CallsStartingWith("CreateFileA " + kPackagePath).size(), 1u);
    standin::world().calls.clear();
    FreeMessageTable();
    ExpectTableEmptyAndReleased();
  }
  // The package's own table, with its two empty texts.
  ASSERT_EQ(packwriter::MessageTableData(defaults_).size(), 13111u);
  EXPECT_TRUE(defaults_[2].empty() && defaults_[193].empty());
  EXPECT_TRUE(MessageText(255).empty());
}

TEST_F(MessageTableTest, DamagedTablesGiveTheBuiltInCorruptText) {
  using Edit = std::function<void(std::string&)>;
  struct Case {
    const char* name;
    Edit table;  // applied to the table's data
    bool compressed;
    Edit block;  // applied to the finished block
  };
  const Edit none = [](std::string&) {};
  const Case cases[] = {
      {"identifier text", [](std::string& t) { t[0] = 'j'; }, false, none},
      {"identifier zero byte 30", [](std::string& t) { t[30] = 1; }, false, none},
      {"identifier zero byte 110", [](std::string& t) { t[110] = '\x80'; }, true, none},
      {"NumMessages 210", [](std::string& t) { PatchU32(t, 111, 210); }, false, none},
      {"NumMessages 212", [](std::string& t) { PatchU32(t, 111, 212); }, true, none},
      {"NotMessagesSize", [](std::string& t) { PatchU32(t, 119, ReadU32(t, 119) ^ 0x100); }, false, none},
      {"LengthsCRC", [](std::string& t) { PatchU32(t, 127, ReadU32(t, 127) ^ 1); }, false, none},
      {"TextsCRC", [](std::string& t) { PatchU32(t, 131, ReadU32(t, 131) ^ 1); }, false, none},
      {"TextsCRC, compressed", [](std::string& t) { PatchU32(t, 131, ReadU32(t, 131) ^ 1); }, true, none},
      {"last text byte", [](std::string& t) { t[t.size() - 2] ^= 0x20; }, false, none},
      // Tables that break the format's limits.
      {"size one byte short", [](std::string& t) { SetSize(t, static_cast<std::uint32_t>(t.size() - 1)); },
       false, none},
      {"size below the lengths", [](std::string& t) { SetSize(t, 300); }, false, none},
      {"size below the extra bytes", [](std::string& t) { SetSize(t, 559); }, false, none},
      {"size negative", [](std::string& t) { SetSize(t, 0xFFFFFF00u); }, false, none},
      {"ExtraSize past the end", [](std::string& t) { PatchU32(t, 123, 0xFFFFFFF0u); }, false, none},
      {"length 0", [](std::string& t) { SetLength(t, 5, 0); }, false, none},
      {"negative length", [](std::string& t) { SetLength(t, 7, 0xFFFF); }, false, none},
      {"first text without NUL",
       [](std::string& t) {
         t[TextsStart(t) + static_cast<unsigned char>(t[135]) - 1] = 'x';
         packwriter::RefreshMessageTableCRCs(t);
       },
       false, none},
      {"last text without NUL",
       [](std::string& t) {
         t.back() = 'x';
         packwriter::RefreshMessageTableCRCs(t);
       },
       false, none},
      // Block damage, found in the first pass or only in the second.
      {"block header", none, false, [](std::string& b) { packwriter::FlipByte(b, 4); }},
      {"first chunk", none, false,
       [](std::string& b) { packwriter::FlipByte(b, packwriter::ChunkCRCOffset(0) + 4 + 20); }},
      {"last chunk", none, false,
       [](std::string& b) { packwriter::FlipByte(b, packwriter::ChunkCRCOffset(3) + 4 + 5); }},
      {"last chunk, compressed", none, true, [](std::string& b) { packwriter::FlipByte(b, b.size() - 1); }},
      {"block cut short", none, false, [](std::string& b) { b.resize(b.size() - 100); }},
      {"block within 12 bytes of the end", none, false, [](std::string& b) { b.resize(11); }},
      {"corrupt stream with right chunk CRCs", none, true,
       [](std::string& b) {
         std::string table = packwriter::MessageTableData(packwriter::DefaultMessages());
         std::string stream = packwriter::ZlibStream(table, 9);
         stream[stream.size() - 1] ^= 1;  // the Adler-32 trailer
         b = packwriter::RawBlock(stream, static_cast<std::uint32_t>(stream.size()),
                                  static_cast<std::uint32_t>(table.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadDefaultTable();
    std::string table = packwriter::MessageTableData(defaults_);
    c.table(table);
    std::string block = c.compressed ? packwriter::CompressedBlock(table, 9) : packwriter::StoredBlock(table);
    c.block(block);
    WritePackage(block);
    Raised r = Load();
    EXPECT_EQ(r.kind, "Message");
    EXPECT_EQ(r.text, kCorruptText);
    ExpectTableEmptyAndReleased();
  }
}

TEST_F(MessageTableTest, FirstPassChecksComeBeforeTheTableIsRead) {
  // Too little memory for the 13111-byte table, enough for everything before
  // it: a check that fails in the first pass must never get that far.
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    const char* kind;
  };
  const Case cases[] = {
      {"intact table", [](std::string&) {}, "out of memory"},
      {"identifier", [](std::string& t) { t[50] = 'x'; }, "Message"},
      {"NumMessages", [](std::string& t) { PatchU32(t, 111, 212); }, "Message"},
      {"NotMessagesSize", [](std::string& t) { PatchU32(t, 119, ReadU32(t, 119) ^ 1); }, "Message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = packwriter::MessageTableData(defaults_);
    c.edit(table);
    WritePackage(packwriter::StoredBlock(table));
    standin::world().allocationLimit = 10000;
    Raised r = Load();
    standin::world().allocationLimit = static_cast<std::size_t>(-1);
    EXPECT_EQ(r.kind, c.kind);
    if (r.kind == "Message") EXPECT_EQ(r.text, kCorruptText);
    ExpectTableEmptyAndReleased();
  }
}

TEST_F(MessageTableTest, WrongLengthsCRCSetsNoText) {
  std::string table = packwriter::MessageTableData(defaults_);
  WritePackage(packwriter::StoredBlock(table));
  long intact = AllocationsOfLoad();
  PatchU32(table, 127, ReadU32(table, 127) ^ 1);
  WritePackage(packwriter::StoredBlock(table));
  long damaged = AllocationsOfLoad();
  EXPECT_EQ(Load().text, kCorruptText);
  // The intact load copies 209 non-empty texts; the damaged one none.
  EXPECT_LT(damaged + 200, intact);
  ExpectTableEmptyAndReleased();
}

// A refused table is let go of before the corrupt text is made, and none of
// its texts is copied: at its most the load holds the block reader and, once
// the second pass has begun, the table, so that a machine with just enough
// memory for those sees the damaged-package box, not "Out of memory".
TEST_F(MessageTableTest, ARefusedTableIsLetGoBeforeItsErrorTextIsMade) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> table;
    std::function<void(std::string&)> block;
    bool tableRead;  // refused after the second pass allocated the table
  };
  const auto none = [](std::string&) {};
  const Case cases[] = {
      {"identifier", [](std::string& t) { t[0] = 'j'; }, none, false},
      {"length 0 near the end", [](std::string& t) { SetLength(t, 200, 0); }, none, true},
      {"negative length", [](std::string& t) { SetLength(t, 7, 0xFFFF); }, none, true},
      {"damaged last chunk", none,
       [](std::string& b) { packwriter::FlipByte(b, packwriter::ChunkCRCOffset(3) + 4 + 5); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = packwriter::MessageTableData(defaults_);
    c.table(table);
    std::string block = packwriter::StoredBlock(table);  // a stored block: no inflater state
    c.block(block);
    WritePackage(block);
    // The test's copy of the path, the reader, the table, the error's text.
    EXPECT_EQ(AllocationsOfLoad(), 1 + 1 + (c.tableRead ? 1 : 0) + 1);

    ASSERT_EQ(standin::LiveHeapBytes(), 0u);
    standin::ResetPeakHeapBytes();
    Raised r = Load();
    EXPECT_EQ(r.text, kCorruptText);
    EXPECT_EQ(standin::PeakHeapBytes(), sizeof(BlockReader) + (c.tableRead ? table.size() : 0));
    ExpectTableEmptyAndReleased();
  }
}

TEST_F(MessageTableTest, UnopenedFileReadsAsCorrupt) {
  // The table is read from the file it is given; one that did not open
  // delivers nothing, like a missing table.
  standin::MakeDirectory("C:\\Setup\\folder.exe");
  for (const std::string path : {"C:\\Setup\\missing.exe", "C:\\Setup\\folder.exe"}) {
    SCOPED_TRACE(path);
    LoadDefaultTable();
    Raised r = Load(path);
    EXPECT_EQ(r.kind, "Message");
    EXPECT_EQ(r.text, kCorruptText);
    ExpectTableEmptyAndReleased();
  }
}

TEST_F(MessageTableTest, OtherErrorsTravelOnUnchanged) {
  // A compressed block whose stored bytes end before its stream does.
  std::string table = packwriter::MessageTableData(defaults_);
  std::string stream = packwriter::ZlibStream(table, 9);
  stream.resize(stream.size() / 2);
  LoadDefaultTable();
  WritePackage(packwriter::RawBlock(stream, static_cast<std::uint32_t>(stream.size()),
                                    static_cast<std::uint32_t>(table.size())));
  Raised r = Load();
  EXPECT_EQ(r.kind, "EZlibInternalError");
  EXPECT_EQ(r.text, "zlib: Internal error. Code -5");
  ExpectTableEmptyAndReleased();

  // A size the heap cannot give.
  LoadDefaultTable();
  SetSize(table, 0x7FFFFFF0u);
  WritePackage(packwriter::StoredBlock(table));
  standin::world().allocationLimit = 1 << 20;
  r = Load();
  EXPECT_EQ(r.kind, "out of memory");
  EXPECT_EQ(afterAbandon.calls, 1);
  EXPECT_EQ(afterAbandon.openFiles, afterAbandon.calls);
  ExpectTableEmptyAndReleased();

  // Undoing what is open when no load runs leaves a loaded table alone.
  LoadDefaultTable();
  UndoOpenScopes();
  EXPECT_EQ(FilledTexts(), kMessageCount - 2);
}

TEST_F(MessageTableTest, PackageFileHeldForWritingReadsAsCorrupt) {
  LoadDefaultTable();
  win::HANDLE writer = win::CreateFileA(kPackagePath.c_str(), win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  ASSERT_NE(writer, win::InvalidHandle());
  Raised r = Load();
  win::CloseHandle(writer);
  EXPECT_EQ(r.text, kCorruptText);
  ExpectTableEmptyAndReleased();
}

// ---- error reporting --------------------------------------------------------------

TEST_F(MessageTableTest, ErrorBoxCaptionFollowsTheTable) {
  ShowErrorBox("Falhou");
  LoadDefaultTable();
  ShowErrorBox("Fim.");
  WritePackage("damaged");
  EXPECT_EQ(Load().text, kCorruptText);
  ShowErrorBox(kCorruptText.c_str());

  const auto& boxes = standin::world().boxes;
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Falhou.");
  EXPECT_TRUE(boxes[0].nullCaption);
  EXPECT_EQ(boxes[1].text, "Fim.");
  EXPECT_FALSE(boxes[1].nullCaption);
  EXPECT_EQ(boxes[1].caption, "Erro");
  EXPECT_EQ(boxes[2].text, kCorruptText);  // ends in its own period
  EXPECT_TRUE(boxes[2].nullCaption);
  for (const standin::Box& box : boxes) {
    EXPECT_FALSE(box.hasOwner);
    EXPECT_EQ(box.style, win::MB_ICONERROR);
  }
}

TEST_F(MessageTableTest, ErrorBoxComesUpWithoutMemory) {
  LoadDefaultTable();
  standin::world().allocationLimit = 0;
  ShowErrorBox("Out of memory");
  standin::world().allocationLimit = static_cast<std::size_t>(-1);
  ASSERT_EQ(standin::world().boxes.size(), 1u);
  EXPECT_EQ(standin::world().boxes[0].text, "Out of memory");
  EXPECT_EQ(standin::world().boxes[0].caption, "Erro");
}

TEST_F(MessageTableTest, Win32FailureNamesStepCodeAndSystemText) {
  struct Case {
    MessageId id;
    win::DWORD code;
    const char* systemText;  // null: the system has none
    std::string tail;        // after the step's text
    bool period;             // added by the error box
  };
  const Case cases[] = {
      {midTempFileCreateFailed, 5, "Access is denied.\r\n", ".\r\n\r\nError 5: Access is denied", true},
      {midTempFileRunFailed, 0x80070002u, nullptr, ".\r\n\r\nError 2147942402: ", false},
      {midTempFileCreateFailed, 0xFFFFFFFFu, nullptr, ".\r\n\r\nError 4294967295: ", false},
      {midTempFileRunFailed, 2, "The file %1 was not found. \r\n",
       ".\r\n\r\nError 2: The file %1 was not found", true},
  };
  LoadDefaultTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    standin::world().systemTexts.clear();
    if (c.systemText) standin::world().systemTexts[c.code] = c.systemText;
    Raised r = Catch([&] { return Win32Failure(c.id, c.code); });
    std::string expected = defaults_[c.id] + c.tail;
    EXPECT_EQ(r.kind, "Message");
    EXPECT_EQ(r.text, expected);
    ShowErrorBox(r.text.c_str());
    ASSERT_FALSE(standin::world().boxes.empty());
    EXPECT_EQ(standin::world().boxes.back().text, expected + (c.period ? "." : ""));
  }

  // A table whose failure text names arguments past the three it is given.
  std::vector<std::string> texts = defaults_;
  texts[midWin32Failure] = "%4%1 (%2: %3) %5%6%7%8%9";
  WritePackage(packwriter::StoredBlock(packwriter::MessageTableData(texts)));
  ASSERT_EQ(Load().kind, "");
  standin::world().systemTexts[5] = "Access is denied.\r\n";
  Raised r = Catch([] { return Win32Failure(midTempFileCreateFailed, 5); });
  EXPECT_EQ(r.kind, "Message");
  EXPECT_EQ(r.text, "%4" + defaults_[midTempFileCreateFailed] + " (5: Access is denied) %5%6%7%8%9");
}

TEST_F(MessageTableTest, PackageCorruptFallsBackOnTheBuiltInText) {
  EXPECT_EQ(Catch(PackageCorrupt).text, kCorruptText);
  LoadDefaultTable();
  EXPECT_EQ(Catch(PackageCorrupt).text, defaults_[midPackageCorrupt]);

  std::vector<std::string> texts = defaults_;
  texts[midPackageCorrupt].clear();
  WritePackage(packwriter::StoredBlock(packwriter::MessageTableData(texts)));
  ASSERT_EQ(Load().kind, "");
  Raised r = Catch(PackageCorrupt);
  EXPECT_EQ(r.kind, "Message");
  EXPECT_EQ(r.text, kCorruptText);
}

}  // namespace
