// Hex and display-text conversions of outside bytes (device reports, cached
// responses) against their round-trip and shape properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "async/text.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

bool is_upper_hex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool all_printable(const std::vector<tarnic::Byte>& bytes) {
    for (tarnic::Byte b : bytes)
        if (b < 32 || b > 127) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<tarnic::Byte> raw(data, data + size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The input as text to parse.
    const std::vector<tarnic::Byte> parsed = tarnic::hex_to_bytes(text);
    require(parsed.size() <= text.size() / 2);
    require(tarnic::hex_to_bytes(tarnic::bytes_to_hex(parsed)) == parsed);

    // The input as bytes to show.
    const std::string hex = tarnic::bytes_to_hex(raw);
    require(hex.size() == 2 * raw.size() && is_upper_hex(hex));
    require(tarnic::hex_to_bytes(hex) == raw);

    const std::string shown = tarnic::bytes_to_display_text(raw);
    if (raw.size() >= 4 && all_printable(raw))
        require(shown == '"' + text + '"');
    else
        require(shown == hex);
    return 0;
}
