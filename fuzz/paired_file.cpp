// Loading paired.xml, which anyone with access to the persist folder can
// write: parsing, of files as large as the cap on a small stack, must
// neither crash nor keep a value over its cap nor read past a NUL, and what
// it keeps must come back the same from the file written from it.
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
    fuzz_xml::default_flags(argc, argv, tarnic::PairedFile::kMaxFileBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_xml::on_small_stack([data, size] {
        using tarnic::PairedFile;
        const std::string text(reinterpret_cast<const char*>(data), size);
        fuzz_xml::check_against_parser(text, tarnic::PairedFile::kMaxDepth);
        bool whole = false;
        const std::vector<tarnic::PairedEntry> entries = PairedFile::parse(text, &whole);
        // The parser stops at a NUL as if the document ended there: such a
        // file is never taken for one read whole.
        if (text.find('\0') != std::string::npos) require(!whole && entries.empty());
        if (whole) {
            // A NUL after a document read whole makes it unreadable too.
            bool still = false;
            const auto after = PairedFile::parse(text + std::string(1, '\0'), &still);
            require(!still && after.empty());
        }
        for (const auto& e : entries) {
            require(e.path.size() <= PairedFile::kMaxValueBytes);
            require(e.name.size() <= PairedFile::kMaxValueBytes);
            require(e.radio.size() <= PairedFile::kMaxValueBytes);
            require(e.interface.size() <= PairedFile::kMaxValueBytes);
        }
        // Every entry read is written, and reads back as written: the name
        // cleaned, a NUL dropped from the interface.
        const auto again = PairedFile::parse(PairedFile::format(entries), &whole);
        require(whole);
        require(again.size() == entries.size());
        for (std::size_t i = 0; i < again.size(); ++i) {
            std::string interface = entries[i].interface;
            std::erase(interface, '\0');
            require(again[i].path == entries[i].path);
            require(again[i].product_id == entries[i].product_id);
            require(again[i].name == PairedFile::clean_name(entries[i].name));
            require(again[i].radio == entries[i].radio);
            require(again[i].interface == interface);
        }
    });
    return 0;
}
