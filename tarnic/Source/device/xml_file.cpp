#include "device/xml_file.h"

#include <atomic>
#include <string_view>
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

constexpr std::size_t kNotFound = std::string_view::npos;

// The parser's white space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters the parser takes into an element's name: quotes, '<' and
// '=' among them.
bool in_element_name(char c) {
    return c != '\0' && !is_space(c) && c != '/' && c != '>' && c != '?';
}

bool in_attribute_name(char c) {
    return c != '\0' && !is_space(c) && c != '!' && c != '/' && c != '<' && c != '=' && c != '>' &&
           c != '?';
}

// Walks a text without NUL as the parser reads it; the end reads as NUL.
class Walk {
public:
    explicit Walk(std::string_view text) : t(text) {}

    char at(std::size_t i) const { return i < t.size() ? t[i] : '\0'; }
    bool ends(std::size_t i) const { return i >= t.size(); }
    bool opens(std::size_t i, std::string_view with) const {
        return i <= t.size() && t.substr(i).starts_with(with);
    }
    std::size_t blanks(std::size_t i) const {
        while (is_space(at(i)))
            ++i;
        return i;
    }
    // Just past the first `end` from `from`; kNotFound when the text ends first.
    std::size_t past(std::size_t from, std::string_view end) const {
        const std::size_t found = from < t.size() ? t.find(end, from) : kNotFound;
        return found == kNotFound ? kNotFound : found + end.size();
    }
    // Just past the '>' of a doctype whose name starts at `from`, its
    // bracketed subset skipped as the parser skips it; kNotFound when the
    // text ends first or the subset declares an entity.
    std::size_t past_doctype(std::size_t from) const {
        std::size_t i = from;
        while (at(i) != '>') {
            if (ends(i)) return kNotFound;
            if (at(i) != '[') {
                ++i;
                continue;
            }
            ++i;
            for (u32 depth = 1; depth > 0; ++i) {
                if (ends(i)) return kNotFound;
                if (at(i) == '[') ++depth;
                if (at(i) == ']') --depth;
                if (opens(i, "<!ENTITY")) return kNotFound;
            }
        }
        return i + 1;
    }
    // Just past a node that opens with '<' at `i` and holds no element:
    // declaration, processing instruction, comment, CDATA, doctype or another
    // "<!" node; `i` itself when an element opens there.
    std::size_t past_other(std::size_t i) const {
        const std::size_t mark = i + 1;
        if (at(mark) == '?') return past(mark + 1, "?>");
        if (at(mark) != '!') return i;
        if (opens(mark, "!--")) return past(mark + 3, "-->");
        if (opens(mark, "![CDATA[")) return past(mark + 8, "]]>");
        if (opens(mark, "!DOCTYPE") && is_space(at(mark + 8))) return past_doctype(mark + 9);
        return past(mark + 1, ">");
    }

private:
    std::string_view t;
};

} // namespace

bool is_path_text(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
#ifdef _WIN32
    return is_valid_utf8(text);
#else
    return true;
#endif
}

bool xml_safe_to_parse(std::string_view text, u32 max_depth) {
    if (text.find('\0') != std::string_view::npos) return false;
    const Walk w(text);
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    u32 depth = 0;
    for (;;) {
        if (depth == 0) {
            // Between the top-level nodes only blanks.
            i = w.blanks(i);
            if (w.ends(i)) return true;
            if (w.at(i) != '<') return false;
        } else {
            // Text, up to the next node; an element left open is an error.
            while (!w.ends(i) && w.at(i) != '<')
                ++i;
            if (w.ends(i)) return false;
        }
        if (depth > 0 && w.at(i + 1) == '/') {
            i += 2;
            while (in_element_name(w.at(i)))
                ++i;
            i = w.blanks(i);
            if (w.at(i) != '>') return false;
            ++i;
            --depth;
            continue;
        }
        const std::size_t after = w.past_other(i);
        if (after == kNotFound) return false;
        if (after != i) {
            i = after;
            continue;
        }
        // An element: its name, then name="value" pairs. A quote opens a
        // value only after '='; in a name it is part of the name.
        const std::size_t name = ++i;
        while (in_element_name(w.at(i)))
            ++i;
        if (i == name) return false;
        i = w.blanks(i);
        while (in_attribute_name(w.at(i))) {
            while (in_attribute_name(w.at(i)))
                ++i;
            i = w.blanks(i);
            if (w.at(i) != '=') return false;
            i = w.blanks(i + 1);
            const char quote = w.at(i);
            if (quote != '\'' && quote != '"') return false;
            i = w.past(i + 1, std::string_view(&quote, 1));
            if (i == kNotFound) return false;
            i = w.blanks(i);
        }
        if (w.at(i) == '/' && w.at(i + 1) == '>') {
            i += 2;
        } else if (w.at(i) == '>') {
            ++i;
            if (++depth > max_depth) return false;
        } else {
            return false;
        }
    }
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
