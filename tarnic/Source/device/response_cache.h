#pragma once

#include <map>
#include <string>
#include <vector>

#include "async/types.h"

namespace tarnic {

// The file side of a device's response cache: file names, the XML document
// and its loading and saving. The file is outside input: an entry is kept
// only when it could be a real exchange (see is_usable_entry), and nothing
// read from it ever names a file.
class ResponseCache {
public:
    // Keys and values carry 0xA in the software-id nibble of byte 3.
    using Entries = std::map<std::vector<Byte>, std::vector<Byte>>;

    static constexpr u64 kMaxFileBytes = 256 * 1024;
    static constexpr u64 kMinEntryBytes = 4;
    static constexpr u64 kMaxEntryBytes = 64;
    // The written document nests two elements deep.
    static constexpr u32 kMaxDepth = 8;

    struct Contents {
        // The file opened and was read whole.
        bool found = false;
        // The file did not parse, or some entry was dropped: it should be
        // rewritten.
        bool malformed = false;
        std::string firmware;
        Entries entries;
    };

    // directory + product id in hexadecimal + "_" + the path digest + ".xml".
    // The digest must be 64 lower-case hexadecimal digits; anything else
    // gives an empty name, so no file is used.
    static std::string file_path(const std::string& directory, u32 product_id,
                                 const std::string& path_digest_hex);
    // directory + product id in hexadecimal + ".xml".
    static std::string generic_file_path(const std::string& directory, u32 product_id);

    // Puts `software_id` into the low nibble of byte 3, the function id in
    // the high nibble kept: 0xA gives the cache form of a command or reply.
    // False, and the bytes untouched, when there is no byte 3.
    static bool set_software_id(std::vector<Byte>& bytes, u8 software_id);

    // Whether a command/reply pair may answer a request: 4 to 64 bytes each,
    // both with the 0xA software-id nibble, the reply matches the command
    // and is no error reply.
    static bool is_usable_entry(const std::vector<Byte>& command, const std::vector<Byte>& reply);

    // Never throws for bad input: a document that does not parse, nests too
    // deep or holds a NUL byte gives no entries and `malformed`. A missing
    // "cache" element or "fw" attribute gives no entries or an empty
    // firmware text; the first entry of a key wins.
    static Contents parse(const std::string& document);
    // The document as the printer writes it, never longer than
    // kMaxFileBytes, which load would refuse: entries are taken in order
    // while they fit, and those that do not are counted in `left_out`.
    static std::string format(const std::string& firmware, const std::string& path,
                              const Entries& entries, std::size_t* left_out = nullptr);

    // `found` false when nothing of that name is there (or the name has no
    // path); a file that cannot be read, is not a regular file or is over
    // kMaxFileBytes reads as malformed without being parsed. Never throws.
    static Contents load(const std::string& file);
    // Writes a new temporary file beside `file`, readable by the user only,
    // and renames it over `file`; false when that fails (nothing changed
    // unless only the rename's flush to the disk failed), and for a document
    // over kMaxFileBytes, which nothing would read back. Never throws.
    static bool save(const std::string& file, const std::string& document);

private:
    // The whole document, whatever its length.
    static std::string print(const std::string& firmware, const std::string& path,
                             const Entries& entries);
};

} // namespace tarnic
