// LoadMessageTable on an arbitrary messages region.
//
// The first input byte chooses the form; the rest is either the region's
// bytes as they are, or a table's data that the target puts into a correct
// stored or compressed block, optionally with its size fields and CRCs made
// to fit, so that the table's own checks are reached. For those tables a
// plain reading of the format says what must happen: the 211 texts, the
// corrupt error, or running out of memory for a size no heap can give.
// Whatever the input, only the corrupt error, EZlibInternalError and running
// out of memory may end a load, a failed load leaves every text empty, and
// nothing stays open or allocated. A loaded table's failure text and start-up
// question are formatted with the arguments the loader gives them.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "Reference.h"
#include "messages/Msgs.h"

namespace {

using fuzz::LE32;

constexpr std::size_t kImageSize = 64;  // the region starts here in the file

enum Form : std::uint8_t {
  kWrap = 1,         // the rest is table data, put into a correct block
  kCompress = 2,     // ... a compressed one
  kFixSizes = 4,     // MessagesSize := the data's length, NotMessagesSize its complement
  kFixCRCs = 8,      // LengthsCRC and TextsCRC made to fit
};

void Put32(std::string& bytes, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
}

std::int16_t LE16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[offset]) |
                                   static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void Repair(std::string& table, std::uint8_t form) {
  if ((form & kFixSizes) && table.size() >= 123) {
    Put32(table, 115, static_cast<std::uint32_t>(table.size()));
    Put32(table, 119, ~static_cast<std::uint32_t>(table.size()));
  }
  if ((form & kFixCRCs) && table.size() >= 557) {
    Put32(table, 127, fuzz::Crc32(table.data() + 135, 422));
    std::uint64_t textsStart = 557 + std::uint64_t{LE32(table, 123)};
    if (textsStart <= table.size())
      Put32(table, 131, fuzz::Crc32(table.data() + textsStart, table.size() - textsStart));
  }
}

enum class Expect { Loaded, Corrupt, OutOfMemory };

// What the format says about a table whose block delivers exactly `table`,
// read with the target's own copy of the format (see Reference.h).
Expect Judge(const std::string& table, std::string (&texts)[kMessageCount]) {
  static const std::string kID = [] {
    std::string id = "Jox Installer Messages (1.0.0)";
    id.resize(111, '\0');
    return id;
  }();
  if (table.size() < 135 || table.compare(0, 111, kID) != 0) return Expect::Corrupt;
  std::uint32_t count = LE32(table, 111), size = LE32(table, 115), notSize = LE32(table, 119),
                extra = LE32(table, 123), lengthsCRC = LE32(table, 127), textsCRC = LE32(table, 131);
  if (notSize != ~size || count != kMessageCount) return Expect::Corrupt;
  // Sizes are signed 32-bit values; the table holds at least the lengths
  // and the extra bytes.
  if (static_cast<std::int64_t>(static_cast<std::int32_t>(size)) < 557 + std::int64_t{extra}) return Expect::Corrupt;
  if (size > fuzz::kAllocationLimit) return Expect::OutOfMemory;
  if (table.size() < size) return Expect::Corrupt;
  if (fuzz::Crc32(table.data() + 135, 422) != lengthsCRC) return Expect::Corrupt;
  std::uint64_t end = 557 + std::uint64_t{extra};
  for (int i = 0; i < kMessageCount; ++i) {
    std::int16_t length = LE16(table, 135 + 2 * i);
    if (length <= 0) return Expect::Corrupt;
    end += static_cast<std::uint64_t>(length);
  }
  if (end > size) return Expect::Corrupt;
  std::size_t pos = 557 + extra;
  std::uint32_t crc = 0;
  for (int i = 0; i < kMessageCount; ++i) {
    std::size_t length = static_cast<std::size_t>(LE16(table, 135 + 2 * i));
    std::size_t nul = table.find('\0', pos);
    if (nul == std::string::npos || nul >= pos + length) return Expect::Corrupt;
    texts[i] = table.substr(pos, nul - pos);
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(table.data() + pos),
                                           static_cast<uInt>(length)));
    pos += length;
  }
  return crc == textsCRC ? Expect::Loaded : Expect::Corrupt;
}

// A text with its numbered arguments put in, as the format reads: "%1" to
// "%9" name the arguments, a reference past those given stays as written,
// "%%" is one "%", and any other "%" stays.
std::string Formatted(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] != '%') {
      out += text[i];
    } else if (next >= '1' && next <= '9' && static_cast<std::size_t>(next - '1') < args.size()) {
      out += args[static_cast<std::size_t>(next - '1')];
      ++i;
    } else {
      out += '%';
      if (next == '%') ++i;
    }
  }
  return out;
}

bool TableEmpty() {
  for (int i = 0; i < kMessageCount; ++i)
    if (!MessageText(static_cast<MessageId>(i)).empty()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t form = in.U8();
  std::string table = in.Rest();
  std::string region = table;
  if (form & kWrap) {
    Repair(table, form);
    region = (form & kCompress) ? fuzz::CompressedBlockOf(table, (form >> 4) % 10) : fuzz::StoredBlockOf(table);
  }
  fuzz::FreshWorld();
  standin::WriteFile(fuzz::PackagePath(), std::string(kImageSize, 'M') + region);

  std::string kind;
  std::string text;
  try {
    File file;
    file.Open(fuzz::PackagePath().c_str(), win::GENERIC_READ, win::FILE_SHARE_READ);
    Error e = LoadMessageTable(file, static_cast<std::int32_t>(kImageSize));
    kind = fuzz::KindOf(e);
    text = e.Text();
  } catch (const standin::OutOfMemory&) {
    kind = fuzz::kOutOfMemory;
  }
  FUZZ_CHECK(standin::OpenHandles() == 0, kind);

  if (kind.empty()) {
    for (int i = 0; i < kMessageCount; ++i)
      FUZZ_CHECK(std::memchr(MessageText(static_cast<MessageId>(i)).data(), 0,
                             MessageText(static_cast<MessageId>(i)).size()) == nullptr,
                 "a text holds a NUL");
  } else {
    FUZZ_CHECK(kind == "EZlibInternalError" || kind == fuzz::kOutOfMemory ||
                   (kind == "Message" && text == kBuiltInCorruptText),
               kind + " " + text);
    FUZZ_CHECK(TableEmpty(), "texts left after a failed load");
  }

  if (form & kWrap) {
    std::string texts[kMessageCount];
    Expect expect = Judge(table, texts);
    const char* expected[] = {"loaded", "corrupt", "out of memory"};
    std::string got = kind.empty() ? "loaded" : kind == "Message" ? "corrupt" : kind;
    FUZZ_CHECK((expect == Expect::Loaded && kind.empty()) ||
                   (expect == Expect::Corrupt && kind == "Message") ||
                   (expect == Expect::OutOfMemory && kind == fuzz::kOutOfMemory),
               std::string("expected ") + expected[static_cast<int>(expect)] + ", got " + got);
    if (expect == Expect::Loaded) {
      for (int i = 0; i < kMessageCount; ++i) {
        const ByteString& loaded = MessageText(static_cast<MessageId>(i));
        FUZZ_CHECK(std::string(loaded.data(), loaded.size()) == texts[i], "text " + std::to_string(i));
      }
      // The texts the loader formats, with the arguments it gives them.
      standin::world().systemTexts[5] = "Access is denied.\r\n";
      std::string failure;
      try {
        failure = Win32Failure(midTempFileCreateFailed, 5).Text();
      } catch (const standin::OutOfMemory&) {
        failure = fuzz::kOutOfMemory;
      }
      FUZZ_CHECK(failure == Formatted(texts[midWin32Failure], {texts[midTempFileCreateFailed], "5", "Access is denied"}),
                 "failure text: " + failure);
      const ByteString question = FormatTableMessage1(midStartupQuestion, "Jox Sample");
      FUZZ_CHECK(std::string(question.data(), question.size()) == Formatted(texts[midStartupQuestion], {"Jox Sample"}),
                 "start-up question");
    }
  }
  FreeMessageTable();
  FUZZ_CHECK(standin::LiveAllocations() == 0, "after FreeMessageTable");
  return 0;
}
