#pragma once

#include <string>
#include <vector>

#include "async/types.h"

namespace tarnic {

// The document of paired.xml, the paired Bluetooth devices that a pairing
// bus keeps across runs. The file is outside input: it is capped before it
// is read, a bad element is skipped, and nothing read from it ever names a
// file.
struct PairedEntry {
    std::string path;
    u32 product_id = 0;
    std::string name;
    std::string radio;
    // "bluetooth", "gattkx" or "blekxpp"; anything else reads like "bluetooth".
    std::string interface;
};

class PairedFile {
public:
    static constexpr const char* kFileName = "paired.xml";
    static constexpr u64 kMaxFileBytes = 256 * 1024;
    // Longer attribute values skip their element; longer names are cut when
    // written.
    static constexpr std::size_t kMaxValueBytes = 2048;
    static constexpr std::size_t kMaxNameBytes = 256;
    // The document nests two elements deep.
    static constexpr u32 kMaxDepth = 8;

    // Never throws for bad input: a document that does not parse gives no
    // entries; an element without one of the five attributes, with an
    // attribute over the cap, or with a product id that is no 32-bit
    // hexadecimal number is skipped. The elements are taken from the first
    // "device" on, whatever the names of the siblings after it.
    static std::vector<PairedEntry> parse(const std::string& document);
    // The declaration, the root "devices" and one "device" per entry, names
    // stripped of control characters and cut to kMaxNameBytes.
    static std::string format(const std::vector<PairedEntry>& entries);

    // Empty when the file is missing, too large or unreadable.
    static std::vector<PairedEntry> load(const std::string& file);
    // Replaces the file in one step; false when that failed.
    static bool save(const std::string& file, const std::vector<PairedEntry>& entries);

    // The product id of a "pid" text: hexadecimal after optional blanks, a
    // sign and a 0x prefix, up to the first other character. False for no
    // digits, a negative value or one over 32 bits.
    static bool parse_product_id(const std::string& text, u32& out);
    static std::string clean_name(const std::string& name);
};

} // namespace tarnic
