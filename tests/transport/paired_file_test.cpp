#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "async/text.h"
#include "transport/pairing_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// path, pid, name, radio, interface: one entry as text.
std::string text_of(const PairedEntry& e) {
    return e.path + " " + to_hex_string(e.product_id) + " [" + e.name + "] " + e.radio + " " +
           e.interface;
}

Strings texts(const std::vector<PairedEntry>& entries) {
    Strings out;
    for (const auto& e : entries)
        out.push_back(text_of(e));
    return out;
}

struct PairedFileTest : PairingFixture {
    void SetUp() override {
        make_bus();
        for (int i = 1; i <= 4; ++i)
            paired("bt:classic#" + std::to_string(i));
        paired("bt:le#2", 3, "02:7f:3d:00:00:02");
        paired("bt:gatt#2", 3, "02:7f:3d:00:00:02");
    }
    // What the table holds after loading the fixture, as the file written
    // back from it says.
    Strings load_fixture(const std::string& name) {
        const std::string where = make_folder();
        std::filesystem::copy_file(std::string(TARNIC_TESTS_DIR) + "/transport/paired/" + name,
                                   folder / "paired.xml");
        set_persist(where);
        return texts(PairedFile::load(where + "paired.xml"));
    }
};

TEST_F(PairedFileTest, FixturesLoadAndAreWrittenBack) {
    const std::string wheel = "bt:classic#1 ABCD [Wheel] sim:radio#1 bluetooth";
    struct Row {
        std::string file;
        Strings kept;
    };
    const std::vector<Row> rows = {
        // "Gattkx" is off: the GATT transport's entry is dropped.
        {"three_interfaces.xml", {wheel, "bt:le#2 B013 [Pad] sim:radio#1 blekxpp"}},
        {"bom_crlf.xml", {wheel}},
        {"missing_and_empty_attributes.xml", {"bt:classic#2 ABCD [] sim:radio#1 bluetooth"}},
        {"unknown_interface.xml", {wheel}},
        {"duplicate_path.xml", {"bt:classic#1 ABCD [First] sim:radio#1 bluetooth"}},
        {"unknown_path.xml", {wheel}},
        {"pid_spellings.xml",
         {"bt:classic#1 ABCD [a] sim:radio#1 bluetooth",
          "bt:classic#2 ABCD [b] sim:radio#1 bluetooth",
          "bt:classic#3 ABCD [c] sim:radio#1 bluetooth"}},
        {"malformed.xml", {}},
        {"comment_and_doctype.xml", {wheel}},
        // Refused whole: another reader would expand what this one keeps.
        {"doctype_entities.xml", {}},
        {"nul_in_path_and_radio.xml", {wheel}},
        {"empty.xml", {}},
        {"no_root.xml", {}},
        {"markup_names.xml", {"bt:classic#1 ABCD [<Wheel> & \"Pedals\"] sim:radio#1 bluetooth"}},
        // Control characters, C1 ones too, never reach the file.
        {"non_ascii_and_control.xml", {"bt:classic#1 ABCD [LenkradGrün✓] sim:radio#1 bluetooth"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        bus = std::make_shared<PairingBus>(manager, inner);
        EXPECT_EQ(load_fixture(row.file), row.kept);
        // Every kept entry is listed, though no HID device is there.
        EXPECT_EQ(listing().size(), row.kept.size());
    }
}

void write_all(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string fixture(const std::string& name) {
    return read_all(std::string(TARNIC_TESTS_DIR) + "/transport/paired/" + name);
}

TEST_F(PairedFileTest, AFileThatCannotBeReadWholeIsKeptBesideTheNewOne) {
    struct Row {
        const char* what;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"malformed", fixture("malformed.xml")},
        {"entities declared", fixture("doctype_entities.xml")},
        {"too large", "<devices>" + std::string(PairedFile::kMaxFileBytes, ' ') + "</devices>"},
        // The parser would stop at the NUL and find no devices.
        {"first bytes zeroed", std::string(16, '\0') + fixture("three_interfaces.xml").substr(16)},
        {"a NUL before the root",
         [] {
             std::string text = fixture("three_interfaces.xml");
             return text.insert(text.find("<devices"), 1, '\0');
         }()},
        // Read as the parser reads it, the quote is part of a name and the
        // file nests 85,000 deep.
        {"nesting hidden by a quote in a name",
         [] {
             std::string text = "<devices><x'>";
             for (int i = 0; i < 85000; ++i)
                 text += "<b>";
             return text + "'>";
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bus = std::make_shared<PairingBus>(manager, inner);
        const std::string where = make_folder();
        write_all(folder / "paired.xml", row.text);
        // An earlier one is not replaced.
        write_all(folder / "paired.xml.bad", "earlier");
        set_persist(where);
        EXPECT_EQ(read_all(folder / "paired.xml.bad"), "earlier");
        EXPECT_EQ(read_all(folder / "paired.xml.bad-2"), row.text);
        PairedFile::Reading reading = PairedFile::Reading::Missing;
        EXPECT_TRUE(PairedFile::load(where + "paired.xml", &reading).empty());
        EXPECT_EQ(reading, PairedFile::Reading::Whole);
    }
    EXPECT_EQ(reports->of("error ").size(), rows.size());

    // With no name left beside it, the file is left alone and nothing saved.
    bus = std::make_shared<PairingBus>(manager, inner);
    const std::string where = make_folder();
    write_all(folder / "paired.xml", rows[0].text);
    write_all(folder / "paired.xml.bad", "1");
    for (int n = 2; n <= 9; ++n)
        write_all(folder / ("paired.xml.bad-" + std::to_string(n)), std::to_string(n));
    set_persist(where);
    EXPECT_TRUE(bus->file_path().empty());
    inner->plug([] {
        SimHardwareDevice::Options o;
        o.path = "bt:classic#1";
        o.hardware_type = HardwareType::Bluetooth;
        return o;
    }());
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(read_all(folder / "paired.xml"), rows[0].text);
    EXPECT_FALSE(std::filesystem::exists(folder / "paired.xml.bad-10"));
}

#ifndef _WIN32
TEST_F(PairedFileTest, AFifoInTheFilesPlaceIsNotWaitedForAndIsKeptAside) {
    const std::string where = make_folder();
    const std::filesystem::path file = folder / "paired.xml";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [&] {
        PairedFile::Reading reading = PairedFile::Reading::Whole;
        PairedFile::load(where + "paired.xml", &reading);
        return reading;
    });
    if (loading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A writer lets the waiting open go.
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the load waited for a writer";
    }
    EXPECT_EQ(loading.get(), PairedFile::Reading::Unreadable);
    set_persist(where);
    EXPECT_EQ(std::filesystem::status(folder / "paired.xml.bad").type(),
              std::filesystem::file_type::fifo);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}
#endif

// Written only when it reads back: a longer path or radio would be skipped
// on the next load.
TEST(PairedFileText, WhatIsWrittenReadsBack) {
    const std::string longest(PairedFile::kMaxValueBytes, 'p');
    const std::string longer(PairedFile::kMaxValueBytes + 1, 'p');
    const std::vector<PairedEntry> entries = {
        {longest, 0xABCD, "Wheel", "sim:radio#1", "bluetooth"},
        {longer, 0xABCD, "Wheel", "sim:radio#1", "bluetooth"},
        {"bt:classic#2", 0xABCD, "Wheel", longer, "bluetooth"},
        {"bt:classic#3", 0xABCD, "Wheel", longest, "bluetooth"},
        {"bt:classic#4", 0xABCD, "Wheel", "sim:radio#1", longer},
    };
    const std::string written = PairedFile::format(entries);
    bool whole = false;
    EXPECT_EQ(texts(PairedFile::parse(written, &whole)),
              (Strings{text_of(entries[0]), text_of(entries[3])}));
    EXPECT_TRUE(whole);
    EXPECT_EQ(written.find(longer), std::string::npos);
}

TEST_F(PairedFileTest, TheWrittenFileHasItsLayout) {
    load_fixture("markup_names.xml");
    std::string layout = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<devices>\n\t<device "
                         "path=\"bt:classic#1\" pid=\"ABCD\" name='&lt;Wheel&gt; &amp; \"Pedals\"' "
                         "radio=\"sim:radio#1\" interface=\"bluetooth\"/>\n</devices>\n\n";
#ifdef _WIN32
    for (std::size_t at = layout.find('\n'); at != std::string::npos;
         at = layout.find('\n', at + 2))
        layout.insert(at, 1, '\r');
#endif
    EXPECT_EQ(read_all(folder / "paired.xml"), layout);
    // An empty folder stops saving and leaves the file alone.
    const auto before = read_all(folder / "paired.xml");
    set_persist("");
    inner->add_device([] {
        SimHardwareDevice::Options o;
        o.path = "bt:classic#2";
        o.hardware_type = HardwareType::Bluetooth;
        return o;
    }());
    EXPECT_EQ(listing().size(), 2u);
    EXPECT_EQ(read_all(folder / "paired.xml"), before);
}

TEST_F(PairedFileTest, FoldersThatCannotHoldTheFileOrNeedUnicode) {
    // Not there: nothing is written, nothing thrown, the next folder works.
    set_persist(make_folder() + "missing/");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    const std::string nul_folder = make_folder() + std::string("a\0b/", 4);
    set_persist(nul_folder);
    EXPECT_TRUE(bus->file_path().empty());

    // Not UTF-8: on Windows no file has that name, so the folder is refused
    // like one with a NUL and no save can fail over it; elsewhere it is a
    // name like any other.
    const std::string not_utf8 = make_folder() + "\xE9/";
    set_persist(not_utf8);
#ifdef _WIN32
    EXPECT_TRUE(bus->file_path().empty());
#else
    EXPECT_EQ(bus->file_path(), not_utf8 + "paired.xml");
#endif
    PairedFile::Reading reading = PairedFile::Reading::Whole;
    EXPECT_NO_THROW(PairedFile::load(not_utf8 + "paired.xml", &reading));
    EXPECT_NE(reading, PairedFile::Reading::Whole);
    bool saved = true;
    EXPECT_NO_THROW(saved = PairedFile::save(not_utf8 + "paired.xml", {}));
    EXPECT_FALSE(saved);

    const std::string unicode = make_folder("tarnic_päired_✓");
    inner->add_device([] {
        SimHardwareDevice::Options o;
        o.path = "bt:classic#1";
        o.hardware_type = HardwareType::Bluetooth;
        return o;
    }());
    set_persist(unicode);
    ASSERT_EQ(listing().size(), 1u);
    EXPECT_EQ(PairedFile::load(unicode + "paired.xml").size(), 1u);
}

TEST(PairedFileText, ProductIdSpellings) {
    struct Row {
        std::string text;
        bool ok;
        u32 value;
    };
    const std::vector<Row> rows = {
        {"ABCD", true, 0xABCD},
        {"abcd", true, 0xABCD},
        {" \t0xABCD", true, 0xABCD},
        {"+1f", true, 0x1F},
        {"12zz", true, 0x12},
        {"0xg", true, 0},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"100000000", false, 0},
        {"-1", false, 0},
        {"-0", true, 0},
        {"", false, 0},
        {"zz", false, 0},
    };
    for (const auto& row : rows) {
        u32 value = 0;
        EXPECT_EQ(PairedFile::parse_product_id(row.text, value), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
    // Names are cut on a character boundary.
    const std::string long_name(PairedFile::kMaxNameBytes - 1, 'a');
    EXPECT_EQ(PairedFile::clean_name(long_name + "ü"), long_name);
    EXPECT_EQ(PairedFile::clean_name(std::string("a\0b\x7f", 4)), "ab");
    // C1 controls go, and no new one forms from what is dropped around one.
    EXPECT_EQ(PairedFile::clean_name("a\xC2\x85"
                                     "b\xC2\xA0\xC2\xC2\x9F\x9F"),
              "ab\xC2\xA0");
    EXPECT_EQ(PairedFile::clean_name("\xC2\x01\x85"), "");
    // A NUL in a path or radio names nothing.
    EXPECT_EQ(texts(PairedFile::parse(fixture("nul_in_path_and_radio.xml"))),
              Strings{"bt:classic#1 ABCD [Wheel] sim:radio#1 bluetooth"});
}

} // namespace
} // namespace tarnic::test
