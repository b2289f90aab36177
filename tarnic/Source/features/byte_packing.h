#pragma once

#include <vector>

#include "async/types.h"

namespace tarnic {

// Value lists to parameter bytes and payload bytes back to value lists, in the
// three layouts of LED thresholds and patterns: one bit, one byte or three
// bytes (big-endian, bits 31-24 dropped) per value. Every function appends to
// its output and never clears it.

// Value i is bit i % 8 of byte i / 8; a non-zero value is a 1 bit.
void pack_bits(u8 count, std::vector<Byte>& out, const std::vector<u32>& values);
void pack_bytes(u8 count, std::vector<Byte>& out, const std::vector<u32>& values);
// Packs every value: the count is not used.
void pack_rgb24(u8 count, std::vector<Byte>& out, const std::vector<u32>& values);

// Each stops at `count` values or at the end of the input, whichever is first.
void unpack_bits(u8 count, std::vector<u32>& out, const std::vector<Byte>& bytes);
void unpack_bytes(u8 count, std::vector<u32>& out, const std::vector<Byte>& bytes);
// An incomplete last group of three bytes is not read.
void unpack_rgb24(u8 count, std::vector<u32>& out, const std::vector<Byte>& bytes);

} // namespace tarnic
