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
    // Longer attribute values skip their element, and an entry with a longer
    // path, radio or interface is not written; longer names are cut when
    // written.
    static constexpr std::size_t kMaxValueBytes = 2048;
    static constexpr std::size_t kMaxNameBytes = 256;
    // The document nests two elements deep.
    static constexpr u32 kMaxDepth = 8;

    enum class Reading {
        Whole,
        Missing,
        // There, but not read as a whole: what it holds is not known, so it
        // must not be overwritten from the table.
        Unreadable,
    };

    // Never throws for bad input: a document that does not parse, nests too
    // deep, holds a NUL byte or declares entities gives no entries and
    // `whole` false; an element without one of the five attributes, with an
    // attribute over the cap, a NUL in its path or radio, or a product id
    // that is no 32-bit hexadecimal number is skipped. Comments are passed
    // over. The elements are taken from the first "device" on, whatever the
    // names of the siblings after it.
    static std::vector<PairedEntry> parse(const std::string& document, bool* whole = nullptr);
    // How lines end between the elements; inside a value a control
    // character is always a character reference, so values read back as
    // they were on either.
    enum class LineEnds { Lf, CrLf };
#ifdef _WIN32
    // Files written there have always had the line ends of a text stream.
    static constexpr LineEnds kNativeLineEnds = LineEnds::CrLf;
#else
    static constexpr LineEnds kNativeLineEnds = LineEnds::Lf;
#endif

    // The declaration, the root "devices" and one "device" per entry that
    // parse would take back, names stripped of control characters and cut
    // to kMaxNameBytes. Never longer than kMaxFileBytes, which load would
    // refuse: an entry that would make it longer is left out, and counted
    // in `left_out`.
    static std::string format(const std::vector<PairedEntry>& entries,
                              std::size_t* left_out = nullptr, LineEnds ends = kNativeLineEnds);

    // Empty unless the file was read whole. Never throws.
    static std::vector<PairedEntry> load(const std::string& file, Reading* reading = nullptr);
    // Replaces the file in one step; false when that failed. Entries that
    // did not fit under the file cap (see format) are counted in `left_out`:
    // the file then holds the others. Never throws.
    static bool save(const std::string& file, const std::vector<PairedEntry>& entries,
                     std::size_t* left_out = nullptr);
    // Moves an unreadable file beside itself (paired.xml.bad); false when it
    // could not be moved. Never throws.
    static bool set_aside(const std::string& file);

    // The product id of a "pid" text: hexadecimal after optional blanks, a
    // sign and a 0x prefix, up to the first other character. False for no
    // digits, a negative value or one over 32 bits.
    static bool parse_product_id(const std::string& text, u32& out);
    // Without C0 and C1 controls and DEL, cut to kMaxNameBytes.
    static std::string clean_name(const std::string& name);
};

} // namespace tarnic
