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
        // Every entry read is written, in either platform's line ends, and
        // reads back as written: the name cleaned, a NUL dropped from the
        // interface. Only what would make the file longer than its cap is
        // left out, counted, and the rest keeps its order.
        // The writer and the reader agree on the value cap: an entry whose
        // path, radio or interface is padded to the cap is written and read
        // back, one byte longer is neither.
        if (!entries.empty()) {
            for (int field = 0; field < 3; ++field) {
                for (std::size_t length = PairedFile::kMaxValueBytes - 1;
                     length <= PairedFile::kMaxValueBytes + 1; ++length) {
                    tarnic::PairedEntry padded = entries.front();
                    std::string& value = field == 0   ? padded.path
                                         : field == 1 ? padded.radio
                                                      : padded.interface;
                    std::erase(value, '\0');
                    value.resize(length, 'x');
                    bool read_whole = false;
                    const auto back = PairedFile::parse(PairedFile::format({padded}), &read_whole);
                    require(read_whole);
                    require(back.size() == (length <= PairedFile::kMaxValueBytes ? 1u : 0u));
                    if (!back.empty()) require(back[0].path == padded.path);
                }
            }
        }
        for (const auto ends : {PairedFile::LineEnds::Lf, PairedFile::LineEnds::CrLf}) {
            std::size_t left_out = 0;
            const std::string written = PairedFile::format(entries, &left_out, ends);
            require(written.size() <= PairedFile::kMaxFileBytes);
            const auto again = PairedFile::parse(written, &whole);
            require(whole);
            require(again.size() + left_out == entries.size());
            std::size_t matched = 0;
            for (const auto& e : entries) {
                if (matched == again.size()) break;
                std::string interface = e.interface;
                std::erase(interface, '\0');
                const auto& back = again[matched];
                if (back.path == e.path && back.product_id == e.product_id &&
                    back.name == PairedFile::clean_name(e.name) && back.radio == e.radio &&
                    back.interface == interface)
                    ++matched;
            }
            require(matched == again.size());
            // Saved again, it is the same file: a value never changes from
            // save to save.
            require(PairedFile::format(again, nullptr, ends) == written);
        }
    });
    return 0;
}
