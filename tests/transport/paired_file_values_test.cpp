#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/new_file.h"
#include "transport/paired_file.h"

namespace tarnic::test {
namespace {

using LineEnds = PairedFile::LineEnds;

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PairedFileValues : ::testing::Test {
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 (std::string("tarnic_paired_values_") + info->name() + "_" +
                  std::to_string(current_process_id()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = (folder / "paired.xml").string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
    std::string file;
};

bool same(const std::vector<PairedEntry>& a, const std::vector<PairedEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.path == y.path && x.product_id == y.product_id && x.name == y.name &&
               x.radio == y.radio && x.interface == y.interface;
    });
}

// Line ends and other control characters inside values read back exactly,
// in the file of either platform and after any number of saves; the line
// ends of the file stand between elements only.
TEST_F(PairedFileValues, ControlCharactersInValuesReadBackExactly) {
    std::string at_cap(PairedFile::kMaxValueBytes - 2, 'p');
    at_cap.insert(at_cap.size() / 2, "\r\n");
    const std::vector<PairedEntry> entries = {
        {"bt:classic#1\nline2", 0xB012, "Wheel", "sim:radio#1", "bluetooth"},
        {"bt:classic#2\r\nb", 0xB012, "Pad", "radio\r", "bluetooth"},
        {"bt:classic#3\t\x01\x1F<&>'\"", 0xB012, "Pedals", "\n", "blekxpp\n"},
        {at_cap, 0xB012, "Long", at_cap, "bluetooth"},
    };
    for (const LineEnds ends : {LineEnds::Lf, LineEnds::CrLf}) {
        SCOPED_TRACE(ends == LineEnds::Lf ? "LF" : "CR LF");
        const std::string text = PairedFile::format(entries, nullptr, ends);
        bool whole = false;
        const auto back = PairedFile::parse(text, &whole);
        EXPECT_TRUE(whole);
        EXPECT_TRUE(same(back, entries));
        // One line per element: the declaration, the root's two and one per
        // device, then the empty line the printer ends with.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 4 + 1);
        const auto crs = std::count(text.begin(), text.end(), '\r');
        EXPECT_EQ(crs, ends == LineEnds::CrLf ? 3 + 4 + 1 : 0);
        EXPECT_EQ(PairedFile::format(back, nullptr, ends), text);
    }

    // Through the file, as this platform writes and reads it.
    std::vector<PairedEntry> kept = entries;
    for (int save = 0; save < 3; ++save) {
        ASSERT_TRUE(PairedFile::save(file, kept));
        PairedFile::Reading reading = PairedFile::Reading::Missing;
        kept = PairedFile::load(file, &reading);
        EXPECT_EQ(reading, PairedFile::Reading::Whole);
        EXPECT_TRUE(same(kept, entries)) << "after save " << save;
    }
    EXPECT_EQ(read_bytes(file), PairedFile::format(entries));
}

std::vector<PairedEntry> long_paths(std::size_t count) {
    std::vector<PairedEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string path = "bt:classic#" + std::to_string(1000 + i) + "/";
        path.resize(PairedFile::kMaxValueBytes, 'p');
        out.push_back({path, 0xB012, "Wheel", "sim:radio#1", "bluetooth"});
    }
    return out;
}

// The writer never makes a file that the reader refuses for its size: what
// fits is written, the rest is counted as left out.
TEST_F(PairedFileValues, NeverWritesMoreThanTheReaderTakes) {
    // Well over the cap, escaped values included.
    std::vector<PairedEntry> entries = long_paths(150);
    entries.push_back({"bt:classic#9", 0xB012, "Wheel", std::string(2000, '\n'), "bluetooth"});
    std::size_t left_out = 0;
    const std::string text = PairedFile::format(entries, &left_out);
    EXPECT_LE(text.size(), PairedFile::kMaxFileBytes);
    EXPECT_GT(left_out, 0u);
    bool whole = false;
    EXPECT_EQ(PairedFile::parse(text, &whole).size(), entries.size() - left_out);
    EXPECT_TRUE(whole);

    std::size_t saved_out = 0;
    ASSERT_TRUE(PairedFile::save(file, entries, &saved_out));
    EXPECT_EQ(saved_out, left_out);
    PairedFile::Reading reading = PairedFile::Reading::Missing;
    EXPECT_EQ(PairedFile::load(file, &reading).size(), entries.size() - left_out);
    EXPECT_EQ(reading, PairedFile::Reading::Whole);

    // A document of exactly the cap is written whole; one byte more leaves
    // its last entry out.
    for (const LineEnds ends : {LineEnds::Lf, LineEnds::CrLf}) {
        std::vector<PairedEntry> near = long_paths(122);
        const std::size_t before = PairedFile::format(near, nullptr, ends).size();
        near.push_back({"x", 0xB012, "Wheel", "sim:radio#1", "bluetooth"});
        const std::size_t one = PairedFile::format(near, nullptr, ends).size() - before;
        const std::size_t room = PairedFile::kMaxFileBytes - before;
        ASSERT_GT(room, one);
        ASSERT_LE(room - one + 1, PairedFile::kMaxValueBytes);
        near.back().path = std::string(room - one + 1, 'x');
        std::size_t out = 9;
        EXPECT_EQ(PairedFile::format(near, &out, ends).size(), PairedFile::kMaxFileBytes);
        EXPECT_EQ(out, 0u);
        near.back().path += 'x';
        EXPECT_EQ(PairedFile::format(near, &out, ends).size(), before);
        EXPECT_EQ(out, 1u);
    }
}

} // namespace
} // namespace tarnic::test
