// How joxpack spells values in what it prints: numbers in decimal and hex,
// strings as JSON, the offset table's fields by the names the format gives
// them. Shared by the reports of inspect, build and extract.
#pragma once

#include <cstdint>
#include <string>

#include "package/Format.h"

namespace joxpack {

// "0x" and eight upper-case hex digits; two upper-case hex digits of a byte.
// (A decimal number is std::to_string's.)
std::string Hex32(std::uint32_t value);
std::string HexByte(unsigned char value);

// A JSON string: quotes, escapes, control characters (C1 ones too) as \uXXXX.
std::string JsonString(const std::string& utf8);
// The same, or null for an empty string (a path or hash that is not known).
std::string JsonOrNull(const std::string& utf8);

// The offset table's fields after its identifier, in their order, by the
// names the format gives them.
struct TableField {
  const char* name;
  std::uint32_t OffsetTable::*value;
};
constexpr int kTableFieldCount = 8;
extern const TableField kTableFields[kTableFieldCount];

// The offset table's fields as JSON members ("totalSize": ..., in the
// table's order), for the reports of inspect and build.
std::string OffsetTableJsonFields(const OffsetTable& table);

}  // namespace joxpack
