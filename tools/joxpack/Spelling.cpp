// How joxpack spells values in what it prints (Spelling.h).
#include "Spelling.h"

#include <cstdio>

namespace joxpack {

// Leading zeros are kept: 0x1A comes out as 0x0000001A. Ten characters and the NUL fit the buffer.
std::string Hex32(std::uint32_t value) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string HexByte(unsigned char value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up compare as large numbers and
  // are not taken for control characters below 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char text[8];
          (void)std::snprintf(text, sizeof text, "\\u%04X", c);
          out += text;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // C1 control characters (U+0080 to U+009F) escaped as well.
  std::string escaped;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(out[i + 1]) >= 0x80) {
      char text[8];
      (void)std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned char>(out[++i]));
      escaped += text;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped + "\"";
}

std::string JsonOrNull(const std::string& utf8) { return utf8.empty() ? std::string("null") : JsonString(utf8); }

// The rows' order is the order of the printed members. A row too few would still compile, but
// leave a null name for OffsetTableJsonFields to build a string from.
const TableField kTableFields[kTableFieldCount] = {
    {"TotalSize", &OffsetTable::TotalSize},         {"EngineOffset", &OffsetTable::EngineOffset},
    {"EngineStoredSize", &OffsetTable::EngineStoredSize}, {"EngineSize", &OffsetTable::EngineSize},
    {"EngineAdler32", &OffsetTable::EngineAdler32}, {"MessagesOffset", &OffsetTable::MessagesOffset},
    {"HeaderOffset", &OffsetTable::HeaderOffset},   {"DataOffset", &OffsetTable::DataOffset}};

std::string OffsetTableJsonFields(const OffsetTable& table) {
  std::string out;
  for (const TableField& field : kTableFields) {
    // The key is the field's name with a lower-case first letter.
    std::string key = field.name;
    key[0] = static_cast<char>(key[0] - 'A' + 'a');
    out += std::string(out.empty() ? "" : ", ") + JsonString(key) + ": " + std::to_string(table.*field.value);
  }
  return out;
}

}  // namespace joxpack
