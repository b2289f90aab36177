#include "async/device_path_mutex.h"

#include <algorithm>

#include "async/text.h"

namespace tarnic {

std::string DevicePathMutexLock::mutex_name(const std::string& path) {
    std::string name = "qorl.kxp:" + path;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

namespace {
// FNV-1a, 64 bits, from a given basis.
u64 fnv1a(const std::string& text, u64 basis) {
    u64 hash = basis;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// What a shortened name keeps of the whole: its length and two independent
// hashes of it, in hex.
std::string digest_tail(const std::string& name) {
    const u64 a = fnv1a(name, 0xCBF29CE484222325ull);
    const u64 b = fnv1a(name, 0x84222325CBF29CE4ull);
    return '-' + to_hex_string(static_cast<u32>(name.size()), 8) + '-' +
           to_hex_string(static_cast<u32>(a >> 32), 8) + to_hex_string(static_cast<u32>(a), 8) +
           to_hex_string(static_cast<u32>(b >> 32), 8) + to_hex_string(static_cast<u32>(b), 8);
}
} // namespace

std::string DevicePathMutexLock::lock_file_name(const std::string& name) {
    // Hex doubles the length; file names stop at 255 bytes. A long name keeps
    // a hex prefix and adds the digest of the whole name.
    constexpr std::size_t k_max_hex = 200;
    std::string hex = bytes_to_hex(std::vector<Byte>(name.begin(), name.end()));
    if (hex.size() > k_max_hex) {
        hex.resize(160);
        hex += digest_tail(name);
    }
    return hex + ".lock";
}

std::string DevicePathMutexLock::system_mutex_name(const std::string& name) {
    // Object names stop at MAX_PATH characters with the terminator.
    constexpr std::size_t k_max_name = 259;
    if (name.size() <= k_max_name) return name;
    const std::string tail = digest_tail(name);
    return name.substr(0, k_max_name - tail.size()) + tail;
}

u32 DevicePathMutexLock::to_ms(u32 timeout_s) noexcept {
    // Saturate rather than wrap: a wrapped product could even become 0, which
    // means no limit.
    constexpr u32 k_max_s = 0xFFFFFFFFu / 1000u;
    return std::min(timeout_s, k_max_s) * 1000u;
}

void DevicePathMutexLock::after_wait(bool timed_out, bool acquired) noexcept {
    if (timed_out) {
        wait_ms_ /= 2;
    } else {
        wait_ms_ = timeout_ms_;
        if (acquired) ++taken_;
    }
}

} // namespace tarnic
