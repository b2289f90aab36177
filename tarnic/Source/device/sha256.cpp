/*
 * Writes a digest as text, high nibble before low, so a byte 0x0A becomes "0a" and 32 bytes give
 * 64 characters.
 */
#include "device/sha256.h"

namespace tarnic {

std::string sha256_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto digest = sha256(bytes);
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

} // namespace tarnic
