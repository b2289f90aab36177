// Loading a response-cache file, which anyone with access to the persist
// directory can write: parsing, of files as large as the cap on a small
// stack, must neither crash nor keep an entry that could not be a real
// exchange, and what it keeps must survive a save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/response_cache.h"
#include "xml_fuzz.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_xml::default_flags(argc, argv, tarnic::ResponseCache::kMaxFileBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_xml::on_small_stack([data, size] {
        const std::string text(reinterpret_cast<const char*>(data), size);
        fuzz_xml::check_against_parser(text, tarnic::ResponseCache::kMaxDepth);
        const tarnic::ResponseCache::Contents parsed = tarnic::ResponseCache::parse(text);
        // The parser stops at a NUL as if the document ended there.
        if (text.find('\0') != std::string::npos) require(parsed.malformed);
        if (parsed.malformed) {
            require(parsed.entries.empty());
            return;
        }
        // A NUL after a document that reads well makes it malformed too.
        require(tarnic::ResponseCache::parse(text + std::string(1, '\0')).malformed);
        for (const auto& [cmd, rsp] : parsed.entries)
            require(tarnic::ResponseCache::is_usable_entry(cmd, rsp));

        // Never more than the reader takes: what would pass the cap is left
        // out and counted, and the rest is written.
        std::size_t left_out = 0;
        const std::string saved =
            tarnic::ResponseCache::format(parsed.firmware, "path", parsed.entries, &left_out);
        require(saved.size() <= tarnic::ResponseCache::kMaxFileBytes);
        if (saved.empty()) {
            require(left_out == parsed.entries.size());
            return;
        }
        const tarnic::ResponseCache::Contents again = tarnic::ResponseCache::parse(saved);
        // A character reference to U+0000 is written back as a NUL, which
        // no reader takes: that file is refused whole.
        if (parsed.firmware.find('\0') != std::string::npos) {
            require(again.malformed);
            return;
        }
        require(!again.malformed);
        require(again.firmware == parsed.firmware);
        require(again.entries.size() + left_out == parsed.entries.size());
        for (const auto& [cmd, rsp] : again.entries) {
            const auto found = parsed.entries.find(cmd);
            require(found != parsed.entries.end() && found->second == rsp);
        }
        // Saved again, it is the same file.
        require(tarnic::ResponseCache::format(again.firmware, "path", again.entries) == saved);
    });
    return 0;
}
