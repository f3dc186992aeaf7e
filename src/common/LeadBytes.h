// The lead bytes of the ANSI code page and the position rules built on them.
//
// In a double-byte code page some byte values open a two-byte character
// whose second (trail) byte may look like an ordinary character, a
// backslash for example. The set of lead bytes is taken from the system
// once, by InitLeadBytes at start-up; without double-byte support it is
// empty and every byte is a character of its own.
#pragma once

#include <cstddef>

// Reads the lead-byte set from the system: empty unless double-byte support
// is enabled, else every byte inside the code page's lead-byte ranges.
void InitLeadBytes();

bool IsLeadByte(unsigned char byte);

enum class ByteKind { Single, Lead, Trail };

// What the byte at position is in a text of length bytes. The position just
// past the end (the terminating NUL) is a single-byte character, and so is
// any position beyond it. A byte is a trail byte when an odd number of lead
// bytes stands directly before it.
ByteKind ByteKindAt(const char* text, std::size_t length, std::size_t position);

// Where the last character of a text starts: its last byte, or the byte
// before that when the last byte is a trail byte. 0 for an empty text.
std::size_t LastCharStart(const char* text, std::size_t length);
