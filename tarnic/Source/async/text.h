#pragma once

#include <string>
#include <vector>

#include "async/types.h"

namespace tarnic {

// Upper-case hexadecimal, two digits per byte, no separators. Takes the bytes
// by value so that a temporary costs no copy.
std::string bytes_to_hex(std::vector<Byte> bytes);

// The bytes spelt by `text`, read in pairs from its start. A pair that is not
// two hexadecimal digits is skipped; a lone last character is ignored.
std::vector<Byte> hex_to_bytes(const std::string& text);

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int hex_digit_value(int c);

// Upper-case hexadecimal without prefix; the second form pads with '0' on the
// left to at least `width` digits and never cuts.
std::string to_hex_string(u32 value);
std::string to_hex_string(u32 value, u32 width);

// Four or more bytes that are all printable (32-127) as quoted text,
// everything else as hexadecimal.
std::string bytes_to_display_text(std::vector<Byte> bytes);

} // namespace tarnic
