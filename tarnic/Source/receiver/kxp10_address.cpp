#include <string>
#include <vector>

#include "receiver/kxp10_command.h"

namespace tarnic {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One piece as a hexadecimal number, kept to its low eight bits as it is
// read, so that no length of digits can overflow.
Byte piece_value(const std::string& piece) {
    std::size_t i = 0;
    while (i < piece.size() && is_blank(piece[i]))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    // A 0x with no digit after it reads as the 0 alone.
    if (i + 2 < piece.size() && piece[i] == '0' && (piece[i + 1] == 'x' || piece[i + 1] == 'X') &&
        hex_digit(piece[i + 2]) >= 0)
        i += 2;
    unsigned value = 0;
    for (; i < piece.size(); ++i) {
        const int d = hex_digit(piece[i]);
        if (d < 0) break;
        value = (value * 16 + static_cast<unsigned>(d)) & 0xFF;
    }
    if (negative) value = (0x100 - value) & 0xFF;
    return static_cast<Byte>(value);
}

} // namespace

std::vector<Byte> KXP10Command::parse_address(std::string text) {
    std::vector<Byte> out;
    for (const std::string& piece : split(std::move(text), ":"))
        out.push_back(piece_value(piece));
    return out;
}

std::vector<std::string> KXP10Command::split(std::string text, std::string separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.push_back(std::move(text));
        return pieces;
    }
    std::size_t start = 0;
    for (std::size_t found = text.find(separator); found != std::string::npos;
         found = text.find(separator, start)) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    if (pieces.empty()) {
        pieces.push_back(std::move(text));
        return pieces;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace tarnic
