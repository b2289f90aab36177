#include "async/text.h"

#include <algorithm>
#include <climits>
#include <iomanip>
#include <sstream>

namespace tarnic {

namespace {
constexpr char k_digits[] = "0123456789ABCDEF";
}

std::string bytes_to_hex(std::vector<Byte> bytes) {
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = k_digits[bytes[i] >> 4];
        text[2 * i + 1] = k_digits[bytes[i] & 0x0F];
    }
    return text;
}

std::vector<Byte> hex_to_bytes(const std::string& text) {
    std::vector<Byte> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        // Characters count as signed, so bytes from 0x80 up are no digits.
        int high = hex_digit_value(static_cast<signed char>(text[i]));
        int low = hex_digit_value(static_cast<signed char>(text[i + 1]));
        if (high < 0 || low < 0) continue;
        bytes.push_back(static_cast<Byte>(high * 16 + low));
    }
    return bytes;
}

int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string to_hex_string(u32 value) {
    std::ostringstream text;
    text << std::hex << std::uppercase << value;
    return text.str();
}

std::string to_hex_string(u32 value, u32 width) {
    std::ostringstream text;
    text << std::hex << std::uppercase << std::setfill('0')
         << std::setw(static_cast<int>(std::min<u32>(width, INT_MAX))) << value;
    return text.str();
}

std::string bytes_to_display_text(std::vector<Byte> bytes) {
    if (bytes.size() >= 4 &&
        std::all_of(bytes.begin(), bytes.end(), [](Byte b) { return b >= 32 && b <= 127; })) {
        std::string text;
        text.reserve(bytes.size() + 2);
        text += '"';
        text.append(bytes.begin(), bytes.end());
        text += '"';
        return text;
    }
    return bytes_to_hex(std::move(bytes));
}

} // namespace tarnic
