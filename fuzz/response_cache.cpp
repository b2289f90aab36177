// Loading a response-cache file, which anyone with access to the persist
// directory can write: parsing must neither crash nor keep an entry that
// could not be a real exchange, and what it keeps must survive a save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/response_cache.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const tarnic::ResponseCache::Contents parsed = tarnic::ResponseCache::parse(text);
    if (parsed.malformed) {
        require(parsed.entries.empty());
        return 0;
    }
    for (const auto& [cmd, rsp] : parsed.entries)
        require(tarnic::ResponseCache::is_usable_entry(cmd, rsp));

    const std::string saved =
        tarnic::ResponseCache::format(parsed.firmware, "path", parsed.entries);
    const tarnic::ResponseCache::Contents again = tarnic::ResponseCache::parse(saved);
    require(!again.malformed);
    require(again.entries == parsed.entries);
    // A character reference to U+0000 cannot be written back as text.
    if (parsed.firmware.find('\0') == std::string::npos) require(again.firmware == parsed.firmware);
    return 0;
}
