// Loading paired.xml, which anyone with access to the persist folder can
// write: parsing, of files as large as the cap on a small stack, must
// neither crash nor keep a value over its cap, and what it keeps must come
// back the same from the file written from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/paired_file.h"
#include "xml_fuzz.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_xml::default_max_len(argc, argv, tarnic::PairedFile::kMaxFileBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_xml::on_small_stack([data, size] {
        using tarnic::PairedFile;
        const std::string text(reinterpret_cast<const char*>(data), size);
        const std::vector<tarnic::PairedEntry> entries = PairedFile::parse(text);
        for (const auto& e : entries) {
            require(e.path.size() <= PairedFile::kMaxValueBytes);
            require(e.name.size() <= PairedFile::kMaxValueBytes);
            require(e.radio.size() <= PairedFile::kMaxValueBytes);
            require(e.interface.size() <= PairedFile::kMaxValueBytes);
        }
        // What is written reads back as written, names cleaned.
        const auto again = PairedFile::parse(PairedFile::format(entries));
        require(again.size() <= entries.size());
        const auto twice = PairedFile::parse(PairedFile::format(again));
        require(twice.size() == again.size());
        for (std::size_t i = 0; i < again.size(); ++i) {
            require(twice[i].path == again[i].path);
            require(twice[i].product_id == again[i].product_id);
            require(twice[i].name == again[i].name);
            require(twice[i].radio == again[i].radio);
        }
    });
    return 0;
}
