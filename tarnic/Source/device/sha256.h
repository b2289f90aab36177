#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnic {

// SHA-256 from the platform's own implementation (BCrypt on Windows,
// libcrypto elsewhere): a digest is not something to write by hand.
// Throws Failure if the platform refuses, which it does only when broken.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

} // namespace tarnic
