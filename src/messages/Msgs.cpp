#include "messages/Msgs.h"

#include <cstring>
#include <utility>

#include "common/Errors.h"
#include "common/Files.h"
#include "common/LeadBytes.h"
#include "common/Memory.h"
#include "common/OpenScopes.h"
#include "common/Owner.h"
#include "package/BlockReader.h"
#include "package/Crc32.h"

// Adjacent literals keep a hex escape from swallowing the letter after it.
const char kBuiltInCorruptText[] =
    "Os arquivos de instala\xE7\xE3o est\xE3o corrompidos, e o m\xF3" "dulo VRX32.JOX n\xE3o pode "
    "ser executado. \r\n\r\nPor favor, obtenha uma nova c\xF3pia do programa.";

namespace {

struct Texts {
  ByteString byId[kMessageCount];
  // The decoded table the texts were copied from; kept while they are.
  HeapBuffer data;
  // What an identifier without a text gets.
  const ByteString none{};
};
Lasting<Texts> texts;

// The stored length of text i, its NUL included.
std::int16_t TextLength(const unsigned char* table, int i) {
  return static_cast<std::int16_t>(ReadLE16(table + kMessageLengthsOffset + 2 * static_cast<std::size_t>(i)));
}

// A table the load refuses, like a damaged block, answers the block's
// error, which carries no text: the load makes the corrupt text only once it
// has let go of what it read (LoadMessageTable). Out of line: its callers
// share one copy.
[[gnu::noinline]] Error CorruptTable() { return EZlibDataError(); }

// One load of the table and what it holds while it runs: the block reader's
// state and the decoded table. What it still holds is released when it goes,
// and after a failed load the texts are emptied. While it runs it is open
// (common/OpenScopes.h): a run that ends early abandons it the same way.
class TableLoad {
 public:
  explicit TableLoad(File& file) : file_(file) {}
  ~TableLoad() {
    if (succeeded_) {
      Release();
    } else {
      Abandon();
    }
  }
  TableLoad(const TableLoad&) = delete;
  TableLoad& operator=(const TableLoad&) = delete;

  Error Run(std::int32_t messagesOffset);

  void Abandon() {
    Release();
    FreeMessageTable();
  }

 private:
  Error ReadIdentifierAndHeader(std::int32_t messagesOffset, MessagesHeader& header);
  // Lets go of everything the load still holds.
  void Release() {
    data_.reset();
    reader_.reset();
  }
  static void Undo(void* load) { static_cast<TableLoad*>(load)->Abandon(); }

  File& file_;  // the package file; not owned
  HeapObject<BlockReader> reader_;
  HeapBuffer data_;
  bool succeeded_ = false;
  // Last: open once the rest is made, closed before the rest goes.
  OpenScope open_{&Undo, this};
};

Error TableLoad::ReadIdentifierAndHeader(std::int32_t messagesOffset, MessagesHeader& header) {
  RETURN_IF_ERROR(reader_->Open(file_, messagesOffset));
  unsigned char id[kMessagesIDSize];
  RETURN_IF_ERROR(reader_->Read(id, sizeof id));
  if (!MatchesIdentifier(id, sizeof id, kMessagesIDText)) return CorruptTable();
  unsigned char raw[kMessagesHeaderSize];
  RETURN_IF_ERROR(reader_->Read(raw, sizeof raw));
  ReadMessagesHeader(raw, header);
  if (header.NotMessagesSize != ~header.MessagesSize || header.NumMessages != kMessageCount)
    return CorruptTable();
  // The table must at least hold its lengths and extra bytes; sizes count as
  // signed 32-bit values, like every size in the package.
  if (static_cast<std::int64_t>(static_cast<std::int32_t>(header.MessagesSize)) <
      static_cast<std::int64_t>(kMessageExtraOffset) + header.ExtraSize)
    return CorruptTable();
  return Error();
}

// Copies the texts out of the decoded table, checking them as it goes.
Error TakeTexts(const unsigned char* table, const MessagesHeader& header) {
  if (GetCRC32(table + kMessageLengthsOffset, kMessageLengthsSize) != header.LengthsCRC) return CorruptTable();
  // Every text has at least its NUL, and all of them lie inside the table.
  std::int64_t end = static_cast<std::int64_t>(kMessageExtraOffset) + header.ExtraSize;
  for (int i = 0; i < kMessageCount; ++i) {
    std::int16_t length = TextLength(table, i);
    if (length <= 0) return CorruptTable();
    end += length;
  }
  if (end > static_cast<std::int64_t>(header.MessagesSize)) return CorruptTable();

  const unsigned char* text = table + kMessageExtraOffset + header.ExtraSize;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < kMessageCount; ++i) {
    std::uint32_t length = static_cast<std::uint32_t>(TextLength(table, i));
    const void* nul = std::memchr(text, 0, length);
    if (!nul) return CorruptTable();
    texts->byId[i] = ByteString(reinterpret_cast<const char*>(text),
                                static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - text));
    crc = UpdateCRC32(crc, text, length);
    text += length;
  }
  if (~crc != header.TextsCRC) return CorruptTable();
  return Error();
}

Error TableLoad::Run(std::int32_t messagesOffset) {

  // First pass: identifier and header only.
  MessagesHeader header{};
  RETURN_IF_ERROR(ReadIdentifierAndHeader(messagesOffset, header));

  // Second pass: the whole table, header included once more.
  RETURN_IF_ERROR(reader_->Open(file_, messagesOffset));
  data_ = HeapBuffer(header.MessagesSize);
  RETURN_IF_ERROR(reader_->Read(data_.data(), header.MessagesSize));
  RETURN_IF_ERROR(TakeTexts(data_.data(), header));
  texts->data = std::move(data_);
  succeeded_ = true;
  return Error();
}

}  // namespace

const ByteString& MessageText(MessageId id) { return id < kMessageCount ? texts->byId[id] : texts->none; }

void FreeMessageTable() {
  for (ByteString& text : texts->byId) text = ByteString();
  texts->data.reset();
}

Error LoadMessageTable(File& packageFile, std::int32_t messagesOffset) {
  FreeMessageTable();
  TableLoad load(packageFile);
  Error error = load.Run(messagesOffset);
  if (!error) return error;
  load.Abandon();
  if (error.Kind() == ErrorKind::EZlibDataError) return MessageError(ByteString(kBuiltInCorruptText));
  return error;
}

ByteString FormatMessageText(const char* text, const ByteString* args, int count) {
  ByteString result;
  if (!text) return result;
  const char* p = text;
  for (;;) {
    const char* start = p;
    while (*p != 0 && *p != '%') ++p;
    result.append(start, static_cast<std::size_t>(p - start));
    if (*p == 0) break;
    int c = static_cast<unsigned char>(p[1]);
    if (c >= '1' && c - '1' < count) {
      result.append(args[c - '1']);
      p += 2;
    } else {
      // Not an argument: the "%" stays, and the byte after it is read as
      // ordinary text, unless it is the second "%" of "%%".
      result.push_back('%');
      p += c == '%' ? 2 : 1;
    }
  }
  return result;
}

ByteString FormatTableMessage(MessageId id, const ByteString* args, int count) {
  return FormatMessageText(MessageText(id).c_str(), args, count);
}

ByteString FormatTableMessage1(MessageId id, const ByteString& arg) { return FormatTableMessage(id, &arg, 1); }

bool NeedsPeriod(const char* text, std::size_t length) {
  return length != 0 && static_cast<unsigned char>(text[LastCharStart(text, length)]) > '.';
}

ByteString AppendPeriod(const ByteString& text) {
  ByteString result(text);
  if (NeedsPeriod(text.data(), text.size())) result.push_back('.');
  return result;
}

ByteString SystemErrorText(win::DWORD code) {
  constexpr win::DWORD kFromSystem = 0x1000;
  constexpr win::DWORD kArgumentArray = 0x2000;
  // There is no argument array to take inserts from: a system text with
  // placeholders keeps them as they are.
  constexpr win::DWORD kIgnoreInserts = 0x200;
  char buffer[256];
  win::DWORD n = win::FormatMessageA(kFromSystem | kArgumentArray | kIgnoreInserts, code, buffer, sizeof buffer);
  while (n > 0 && (static_cast<unsigned char>(buffer[n - 1]) <= 0x20 || buffer[n - 1] == '.')) --n;
  return ByteString(buffer, n);
}

Error Win32Failure(MessageId id, win::DWORD code) {
  ByteString args[3] = {MessageText(id), UnsignedDecimal(code), SystemErrorText(code)};
  return MessageError(FormatTableMessage(midWin32Failure, args, 3));
}

Error PackageCorrupt() {
  const ByteString& text = MessageText(midPackageCorrupt);
  return MessageError(text.empty() ? ByteString(kBuiltInCorruptText) : text);
}
