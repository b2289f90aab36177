#include "transport/paired_file.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <rapidxml/rapidxml.hpp>

#include "async/text.h"
#include "device/xml_file.h"

namespace tarnic {

namespace {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;

// The first attribute of the name; false when it is missing or too long.
bool attribute(const Node* node, const char* name, std::string& out) {
    const auto* a = node->first_attribute(name);
    if (!a || a->value_size() > PairedFile::kMaxValueBytes) return false;
    out.assign(a->value(), a->value_size());
    return true;
}

// A NUL would end the document where it stands when it is read again.
std::string without_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

// An attribute as the printer writes one: quoted with '"' unless the value
// holds one, then with '\'', and escaped as it escapes, except that every
// control character becomes a character reference. A raw line end would not
// read back as it was: text streams and other readers change line ends.
void append_attribute(std::string& out, const char* name, const std::string& value) {
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    out += ' ';
    out += name;
    out += '=';
    out += quote;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == quote) {
            out += c == '"' ? "&quot;" : "&apos;";
        } else if (u < 0x20) {
            out += "&#" + std::to_string(u) + ";";
        } else {
            out += c;
        }
    }
    out += quote;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

bool PairedFile::parse_product_id(const std::string& text, u32& out) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only before a digit; "0xg" reads as 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit_value(static_cast<unsigned char>(text[i + 2])) >= 0)
        i += 2;
    u64 value = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const int digit = hex_digit_value(static_cast<unsigned char>(text[i]));
        if (digit < 0) break;
        any = true;
        value = value * 16 + static_cast<u64>(digit);
        if (value > 0xFFFFFFFFull) return false;
    }
    if (!any || (negative && value != 0)) return false;
    out = static_cast<u32>(value);
    return true;
}

std::string PairedFile::clean_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        // U+0080 to U+009F are C2 80 to C2 9F. Checked against what is kept,
        // so that no pair forms from what was dropped around it.
        if (u >= 0x80 && u <= 0x9F && !out.empty() &&
            static_cast<unsigned char>(out.back()) == 0xC2) {
            out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    if (out.size() <= kMaxNameBytes) return out;
    // Never half a UTF-8 sequence: back to the start of the one cut.
    std::size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
        --end;
    out.resize(end);
    return out;
}

std::vector<PairedEntry> PairedFile::parse(const std::string& document, bool* whole) {
    std::vector<PairedEntry> out;
    if (whole) *whole = false;
    if (!xml_safe_to_parse(document, kMaxDepth)) return out;
    std::vector<char> text(document.begin(), document.end());
    text.push_back('\0');
    // The document carries a sizeable static pool: keep it off the stack.
    auto doc = std::make_unique<Document>();
    try {
        doc->parse<0>(text.data());
    } catch (const rapidxml::parse_error&) {
        return out;
    }
    if (whole) *whole = true;
    const Node* root = doc->first_node("devices");
    if (!root) return out;
    for (const Node* n = root->first_node("device"); n; n = n->next_sibling()) {
        if (n->type() != rapidxml::node_element) continue;
        PairedEntry entry;
        std::string pid;
        if (!attribute(n, "path", entry.path) || !attribute(n, "pid", pid) ||
            !attribute(n, "name", entry.name) || !attribute(n, "radio", entry.radio) ||
            !attribute(n, "interface", entry.interface) || !parse_product_id(pid, entry.product_id))
            continue;
        // "&#0;": a path or radio that no device has, and that would end
        // where the NUL stands.
        if (entry.path.find('\0') != std::string::npos ||
            entry.radio.find('\0') != std::string::npos)
            continue;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string PairedFile::format(const std::vector<PairedEntry>& entries, std::size_t* left_out,
                               LineEnds ends) {
    const std::string newline = ends == LineEnds::CrLf ? "\r\n" : "\n";
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + newline;
    const std::string opening = "<devices>" + newline;
    const std::string tail = "</devices>" + newline + newline;
    const std::string empty = "<devices/>" + newline + newline;
    std::string body;
    std::size_t dropped = 0;
    for (const auto& e : entries) {
        const std::string path = without_nul(e.path);
        const std::string radio = without_nul(e.radio);
        const std::string interface = without_nul(e.interface);
        // The reader would skip it: only what reads back is stored.
        if (path.size() > kMaxValueBytes || radio.size() > kMaxValueBytes ||
            interface.size() > kMaxValueBytes)
            continue;
        std::string device = "\t<device";
        append_attribute(device, "path", path);
        append_attribute(device, "pid", to_hex_string(e.product_id));
        append_attribute(device, "name", clean_name(e.name));
        append_attribute(device, "radio", radio);
        append_attribute(device, "interface", interface);
        device += "/>" + newline;
        // A longer file would be refused whole when it is read.
        if (head.size() + opening.size() + body.size() + device.size() + tail.size() >
            kMaxFileBytes) {
            ++dropped;
            continue;
        }
        body += device;
    }
    if (left_out) *left_out = dropped;
    if (body.empty()) return head + empty;
    return head + opening + body + tail;
}

std::vector<PairedEntry> PairedFile::load(const std::string& file, Reading* reading) {
    Reading result = Reading::Missing;
    std::vector<PairedEntry> out;
    if (file.empty()) {
        if (reading) *reading = result;
        return out;
    }
    try {
        namespace fs = std::filesystem;
        const fs::path path = utf8_path(file);
        std::string data;
        const ReadFile read = read_file_capped(path, kMaxFileBytes, data);
        if (read != ReadFile::Missing) {
            bool whole = false;
            if (read == ReadFile::Read) out = parse(data, &whole);
            result = whole ? Reading::Whole : Reading::Unreadable;
        } else {
            // Only a name that is not there is missing: a file that cannot
            // be opened still holds its devices.
            std::error_code ec;
            if (fs::symlink_status(path, ec).type() != fs::file_type::not_found)
                result = Reading::Unreadable;
        }
    } catch (const std::exception&) {
        // A name with no path, or no memory for the file.
        out.clear();
        result = Reading::Unreadable;
    }
    if (reading) *reading = result;
    return out;
}

bool PairedFile::save(const std::string& file, const std::vector<PairedEntry>& entries,
                      std::size_t* left_out) {
    if (left_out) *left_out = 0;
    if (file.empty()) return false;
    try {
        return save_file_replacing(utf8_path(file), format(entries, left_out));
    } catch (const std::exception&) {
        return false;
    }
}

bool PairedFile::set_aside(const std::string& file) {
    if (file.empty()) return false;
    try {
        return set_file_aside(utf8_path(file));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tarnic
