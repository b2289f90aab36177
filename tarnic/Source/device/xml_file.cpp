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
constexpr u32 kAsideNames = 9;
} // namespace

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

namespace {

[[maybe_unused]] bool is_valid_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more;
        u32 code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past the last plane.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += more + 1;
    }
    return true;
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

bool starts_with(const char* t, const char* prefix) {
    return std::strncmp(t, prefix, std::strlen(prefix)) == 0;
}

// The parser's white space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Just past the first `end` from `from`; kNotFound when the text ends first.
std::size_t past(const char* t, std::size_t from, const char* end) {
    const char* found = std::strstr(t + from, end);
    return found ? static_cast<std::size_t>(found - t) + std::strlen(end) : kNotFound;
}

// Just past the '>' of a doctype whose name starts at `from`, its bracketed
// subset skipped as the parser skips it; kNotFound when the text ends first
// or the subset declares an entity.
std::size_t past_doctype(const char* t, std::size_t from) {
    std::size_t i = from;
    while (t[i] != '>') {
        if (t[i] == '\0') return kNotFound;
        if (t[i] != '[') {
            ++i;
            continue;
        }
        ++i;
        for (u32 depth = 1; depth > 0; ++i) {
            if (t[i] == '\0') return kNotFound;
            if (t[i] == '[') ++depth;
            if (t[i] == ']') --depth;
            if (starts_with(t + i, "<!ENTITY")) return kNotFound;
        }
    }
    return i + 1;
}

} // namespace

bool is_path_text(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
#ifdef _WIN32
    return is_valid_utf8(text);
#else
    return true;
#endif
}

bool xml_nesting_within(const char* t, u32 max_depth) {
    u32 depth = 0;
    for (std::size_t i = 0; t[i] != '\0'; ++i) {
        if (t[i] != '<') continue;
        const char next = t[i + 1];
        if (next == '?') {
            const char* end = std::strstr(t + i + 2, "?>");
            if (!end) return false;
            i = static_cast<std::size_t>(end - t) + 1;
            continue;
        }
        if (next == '!') {
            const char* at = t + i + 1;
            std::size_t after;
            if (starts_with(at, "!--"))
                after = past(t, i + 4, "-->");
            else if (starts_with(at, "![CDATA["))
                after = past(t, i + 9, "]]>");
            else if (starts_with(at, "!DOCTYPE") && is_space(at[8]))
                after = past_doctype(t, i + 10);
            else
                after = past(t, i + 2, ">");
            if (after == kNotFound) return false;
            i = after - 1;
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

bool set_file_aside(const fs::path& target) {
    for (u32 n = 1; n <= kAsideNames; ++n) {
        fs::path aside = target;
        aside += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
        const NewFile moved = move_file_keeping(target, aside);
        if (moved != NewFile::Exists) return moved == NewFile::Written;
    }
    return false;
}

} // namespace tarnic
