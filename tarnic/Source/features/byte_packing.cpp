#include "features/byte_packing.h"

#include <algorithm>
#include <cstddef>

namespace tarnic {

namespace {

std::size_t first_n(u8 count, std::size_t available) {
    return std::min<std::size_t>(count, available);
}

} // namespace

void pack_bits(u8 count, std::vector<Byte>& out, const std::vector<u32>& values) {
    Byte accumulator = 0;
    unsigned position = 0;
    const std::size_t n = first_n(count, values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] != 0) accumulator = static_cast<Byte>(accumulator | (1u << position));
        if (++position == 8) {
            out.push_back(accumulator);
            accumulator = 0;
            position = 0;
        }
    }
    if (position > 0) out.push_back(accumulator);
}

void pack_bytes(u8 count, std::vector<Byte>& out, const std::vector<u32>& values) {
    const std::size_t n = first_n(count, values.size());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<Byte>(values[i] & 0xFF));
}

void pack_rgb24(u8 /*count*/, std::vector<Byte>& out, const std::vector<u32>& values) {
    for (u32 v : values) {
        out.push_back(static_cast<Byte>((v >> 16) & 0xFF));
        out.push_back(static_cast<Byte>((v >> 8) & 0xFF));
        out.push_back(static_cast<Byte>(v & 0xFF));
    }
}

void unpack_bits(u8 count, std::vector<u32>& out, const std::vector<Byte>& bytes) {
    std::size_t appended = 0;
    for (Byte b : bytes) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (appended == count) return;
            out.push_back((b >> bit) & 1u);
            ++appended;
        }
    }
}

void unpack_bytes(u8 count, std::vector<u32>& out, const std::vector<Byte>& bytes) {
    const std::size_t n = first_n(count, bytes.size());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(bytes[i]);
}

void unpack_rgb24(u8 count, std::vector<u32>& out, const std::vector<Byte>& bytes) {
    for (std::size_t g = 0; g < count; ++g) {
        const std::size_t at = 3 * g;
        if (bytes.size() < at + 3) return;
        out.push_back(u32{bytes[at]} << 16 | u32{bytes[at + 1]} << 8 | u32{bytes[at + 2]});
    }
}

} // namespace tarnic
