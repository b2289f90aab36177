/*
 * Turns a map of command and reply bytes into a small XML document and back, and moves that
 * document to and from disk. On the way in, load reads the file under a size cap, and parse checks
 * the text, decodes the hexadecimal and puts each pair through is_usable_entry; one refusal
 * empties the entries. On the way out, format builds text within the same cap and save writes
 * whatever text it is given. No state is kept between calls.
 */
#include "device/response_cache.h"

#include <exception>
#include <iterator>
#include <memory>

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include "async/text.h"
#include "device/device_request.h"
#include "device/hardware_device.h"
#include "device/xml_file.h"

namespace tarnic {

namespace {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;

constexpr Byte kCacheSoftwareId = 0x0A;
constexpr Byte kFirstRegisterSubId = 0x80;

// True for empty text as well; file_path checks the length itself.
bool is_lower_hex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Copied by length, so the result outlives the parsed buffer; `present` tells an absent attribute
// from an empty one.
std::string attribute_text(const Node* node, const char* name, bool* present) {
    const auto* a = node->first_attribute(name);
    if (present) *present = a != nullptr;
    return a ? std::string(a->value(), a->value_size()) : std::string();
}

// Strict hexadecimal: every character a digit, an even count. The loose
// decoder would silently shorten a tampered value.
bool decode_hex(const std::string& text, std::vector<Byte>& out) {
    if (text.size() % 2 != 0) return false;
    for (char c : text)
        if (hex_digit_value(static_cast<unsigned char>(c)) < 0) return false;
    out = hex_to_bytes(text);
    // Empty text passes with no bytes; is_usable_entry then turns it away by its size.
    return out.size() * 2 == text.size();
}

} // namespace

std::string ResponseCache::file_path(const std::string& directory, u32 product_id,
                                     const std::string& path_digest_hex) {
    // Only digits and a to f can pass, so the digest brings no separator or dot into the name.
    if (path_digest_hex.size() != 64 || !is_lower_hex(path_digest_hex)) return {};
    return directory + to_hex_string(product_id) + "_" + path_digest_hex + ".xml";
}

std::string ResponseCache::generic_file_path(const std::string& directory, u32 product_id) {
    return directory + to_hex_string(product_id) + ".xml";
}

bool ResponseCache::set_software_id(std::vector<Byte>& bytes, u8 software_id) {
    if (bytes.size() < 4) return false;
    // The id is masked too, so a larger value cannot spill into the high nibble. With id 0x0A, a
    // byte 0x1F becomes 0x1A.
    bytes[3] = static_cast<Byte>((bytes[3] & 0xF0) | (software_id & 0x0F));
    return true;
}

bool ResponseCache::is_usable_entry(const std::vector<Byte>& command,
                                    const std::vector<Byte>& reply) {
    for (const auto* bytes : {&command, &reply}) {
        // The size check comes first: the reads of bytes 2 and 3 here and below rely on at least 4
        // bytes.
        if (bytes->size() < kMinEntryBytes || bytes->size() > kMaxEntryBytes) return false;
        if (((*bytes)[3] & 0x0F) != kCacheSoftwareId) return false;
    }
    // Register requests are never cached, and an error is never an answer.
    if (command[2] >= kFirstRegisterSubId) return false;
    if (reply[2] == kKxp10ErrorReply || reply[2] == kKxp20ErrorReply) return false;
    // Built only for its matching rule, which decides whether the reply belongs to the command.
    const DeviceRequest request(command, kRequestKindCacheable, std::vector<u32>{},
                                static_cast<u32>(ProtocolKind::Kxp20));
    return request.matches(reply);
}

ResponseCache::Contents ResponseCache::parse(const std::string& document) {
    Contents out;
    // Checked before parsing because RapidXML descends into nested elements by recursion, so a
    // deep document would use up the stack.
    if (!xml_safe_to_parse(document, kMaxDepth)) {
        out.malformed = true;
        return out;
    }
    // RapidXML parses in place and needs a closing NUL: it writes into this copy and its nodes
    // point into it, so `text` must live as long as `doc` is used.
    std::vector<char> text(document.begin(), document.end());
    text.push_back('\0');
    // The document carries a sizeable static pool: keep it off the stack.
    auto doc = std::make_unique<Document>();
    try {
        doc->parse<0>(text.data());
    } catch (const rapidxml::parse_error&) {
        out.malformed = true;
        return out;
    }
    const Node* cache = doc->first_node("cache");
    if (!cache) {
        out.malformed = true;
        return out;
    }
    out.firmware = attribute_text(cache, "fw", nullptr);
    // Only the first entry is looked up by name. Later sibling elements are taken whatever their
    // name, so one without cmd or rsp makes the document malformed.
    for (const Node* n = cache->first_node("command"); n; n = n->next_sibling()) {
        if (n->type() != rapidxml::node_element) continue;
        bool has_cmd = false;
        bool has_rsp = false;
        const std::string cmd_text = attribute_text(n, "cmd", &has_cmd);
        const std::string rsp_text = attribute_text(n, "rsp", &has_rsp);
        std::vector<Byte> cmd;
        std::vector<Byte> rsp;
        if (!has_cmd || !has_rsp || !decode_hex(cmd_text, cmd) || !decode_hex(rsp_text, rsp) ||
            !is_usable_entry(cmd, rsp)) {
            // One bad entry makes the whole file suspect.
            out.entries.clear();
            out.malformed = true;
            return out;
        }
        out.entries.emplace(std::move(cmd), std::move(rsp));
    }
    return out;
}

std::string ResponseCache::format(const std::string& firmware, const std::string& path,
                                  const Entries& entries, std::size_t* left_out) {
    // Each entry adds one line of known length ("\t<command cmd=\"..\"
    // rsp=\"..\"/>\n", hexadecimal needs no escaping); a root with entries
    // is 8 bytes longer than an empty one ("/>" becomes ">\n" .. "</cache>").
    std::size_t dropped = 0;
    // Printed without entries first, to measure the root with whatever escaping the firmware and
    // path need.
    std::string out = print(firmware, path, {});
    std::size_t size = out.size() + 8;
    Entries kept;
    for (const auto& [cmd, rsp] : entries) {
        // 26 is the fixed text with its tab and newline, and each byte takes two digits: a 4-byte
        // command with a 4-byte reply needs 26 + 2 * 8 = 42 bytes.
        const std::size_t line = 26 + 2 * (cmd.size() + rsp.size());
        if (size + line > kMaxFileBytes) {
            ++dropped;
            // Goes on rather than stopping: a shorter pair later may still fit.
            continue;
        }
        size += line;
        kept.emplace(cmd, rsp);
    }
    if (!kept.empty()) out = print(firmware, path, kept);
    // Should the printer ever write more than counted, the last go.
    while (out.size() > kMaxFileBytes && !kept.empty()) {
        kept.erase(std::prev(kept.end()));
        ++dropped;
        out = print(firmware, path, kept);
    }
    if (out.size() > kMaxFileBytes) {
        // The firmware and path texts alone are too long: nothing to save.
        dropped = entries.size();
        out.clear();
    }
    if (left_out) *left_out = dropped;
    return out;
}

std::string ResponseCache::print(const std::string& firmware, const std::string& path,
                                 const Entries& entries) {
    auto doc = std::make_unique<Document>();
    // Attributes hold pointers, not copies, so the text goes into the document's pool; the
    // temporary strings from bytes_to_hex are gone before printing.
    auto text = [&](const std::string& s) { return doc->allocate_string(s.data(), s.size()); };
    auto attribute = [&](Node* node, const char* name, const std::string& value) {
        node->append_attribute(doc->allocate_attribute(name, text(value), 0, value.size()));
    };

    Node* declaration = doc->allocate_node(rapidxml::node_declaration);
    declaration->append_attribute(doc->allocate_attribute("version", "1.0"));
    declaration->append_attribute(doc->allocate_attribute("encoding", "utf-8"));
    doc->append_node(declaration);

    Node* cache = doc->allocate_node(rapidxml::node_element, "cache");
    attribute(cache, "fw", firmware);
    attribute(cache, "path", path);
    doc->append_node(cache);

    for (const auto& [cmd, rsp] : entries) {
        Node* command = doc->allocate_node(rapidxml::node_element, "command");
        attribute(command, "cmd", bytes_to_hex(cmd));
        attribute(command, "rsp", bytes_to_hex(rsp));
        cache->append_node(command);
    }

    std::string out;
    rapidxml::print(std::back_inserter(out), *doc);
    return out;
}

ResponseCache::Contents ResponseCache::load(const std::string& file) {
    Contents out;
    if (file.empty()) return out;
    std::string data;
    ReadFile read;
    try {
        read = read_file_capped(utf8_path(file), kMaxFileBytes, data);
    } catch (const std::exception&) {
        // A name with no path on this system: no file can be there.
        return out;
    }
    if (read == ReadFile::Missing) return out;
    // Set before the result is judged: a file that opened but could not be used counts as both
    // found and malformed.
    out.found = true;
    if (read != ReadFile::Read) {
        out.malformed = true;
        return out;
    }
    Contents parsed = parse(data);
    // parse sees only text and leaves `found` false, so it is set here.
    parsed.found = true;
    return parsed;
}

bool ResponseCache::save(const std::string& file, const std::string& document) {
    if (file.empty() || document.size() > kMaxFileBytes) return false;
    // Saved from timers and destructors: nothing may leave here.
    try {
        return save_file_replacing(utf8_path(file), document);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tarnic
