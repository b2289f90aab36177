#include "device/xml_file.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <system_error>

#include "async/text.h"
#include "device/new_file.h"
#include "device/random_source.h"

namespace tarnic {

namespace fs = std::filesystem;

namespace {
std::atomic<u32> temp_counter{0};
constexpr u32 kTempNameAttempts = 4;
} // namespace

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool xml_nesting_within(const char* t, u32 max_depth) {
    u32 depth = 0;
    for (std::size_t i = 0; t[i] != '\0'; ++i) {
        if (t[i] != '<') continue;
        const char next = t[i + 1];
        if (next == '!') return false;
        if (next == '?') {
            const char* end = std::strstr(t + i + 2, "?>");
            if (!end) return false;
            i = static_cast<std::size_t>(end - t) + 1;
            continue;
        }
        std::size_t j = i + 1;
        char quote = 0;
        for (; t[j] != '\0'; ++j) {
            if (quote) {
                if (t[j] == quote) quote = 0;
            } else if (t[j] == '"' || t[j] == '\'') {
                quote = t[j];
            } else if (t[j] == '>') {
                break;
            }
        }
        if (t[j] == '\0') return false;
        if (next == '/') {
            if (depth > 0) --depth;
        } else if (t[j - 1] != '/') {
            if (++depth > max_depth) return false;
        }
        i = j;
    }
    return true;
}

ReadFile read_file_capped(const fs::path& path, u64 cap, std::string& out) {
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadFile::Missing;
    // At most one byte past the cap, whatever the size said.
    std::string data(static_cast<std::size_t>(cap) + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad() || got > cap) return ReadFile::Unusable;
    data.resize(got);
    out = std::move(data);
    return ReadFile::Read;
}

bool save_file_replacing(const fs::path& target, const std::string& data) {
    // Unique among this process's saves and those of other processes. A name
    // that is taken (a stale temporary, or something planted) is never used:
    // another one is tried.
    for (u32 attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        fs::path temp = target;
        temp += utf8_path(".tmp" + to_hex_string(current_process_id()) + "-" +
                          std::to_string(temp_counter.fetch_add(1)) + "-" +
                          to_hex_string(random_in_range(0, 0xFFFFFFFF)));
        const NewFile written = write_new_file(temp, data);
        if (written == NewFile::Exists) continue;
        if (written != NewFile::Written) return false;
        if (replace_file(temp, target)) return true;
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
    return false;
}

} // namespace tarnic
