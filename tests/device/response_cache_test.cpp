/*
 * Tests the response cache from its file names and keys through its XML text to the files on disk.
 * Small helpers build commands, replies and documents, which the tests run through format and
 * parse in memory and through save and load in a temporary folder. A document is taken whole or
 * not at all: a single bad entry makes parse report it as malformed with no entries. The file
 * tests also cover write_new_file and replace_file, including what they do with links, a FIFO, a
 * lack of descriptors and saves at the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "async/text.h"
#include "device/new_file.h"
#include "device/response_cache.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnic {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<Byte>;
using Entries = ResponseCache::Entries;

// 64 lower-case hex digits, the form that file_path accepts.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A root GetFeature exchange in cache form (software id nibble 0xA).
Bytes command(Byte index, Byte function, Bytes params) {
    // The function fills the high nibble and the software id the low one, so function 1 gives
    // 0x1A. Parameters are not padded: the command is four bytes plus whatever is passed.
    Bytes c{0x10, 0xFF, index, static_cast<Byte>(function << 4 | 0x0A)};
    c.insert(c.end(), params.begin(), params.end());
    return c;
}
Bytes reply(Byte index, Byte function, Bytes payload) {
    // The result is 20 bytes whatever the payload: a shorter one is padded with zeros, and one
    // over 16 bytes is cut.
    Bytes r{0x11, 0xFF, index, static_cast<Byte>(function << 4 | 0x0A)};
    r.insert(r.end(), payload.begin(), payload.end());
    r.resize(20, 0);
    return r;
}

// Has no white space around the element, so the layout test can compare the whole text exactly.
std::string entry_xml(const Bytes& cmd, const Bytes& rsp) {
    return "<command cmd=\"" + bytes_to_hex(cmd) + "\" rsp=\"" + bytes_to_hex(rsp) + "\"/>";
}
// Leaves out the path attribute that format writes, so the documents built here also show that
// parse does without it.
std::string document_with(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cache fw=\"1RQM0102002A\">" + body +
           "</cache>\n";
}

// The product id is written in upper-case hex without leading zeros: 0x0A1B becomes A1B and 0
// becomes 0. Among the refused digests, the upper-case one and the two holding a slash are also 64
// characters long, so a check of the length alone would let them through.
TEST(ResponseCacheNames, FromProductIdAndPathDigest) {
    EXPECT_EQ(ResponseCache::file_path("/dir/", 0x0A1B, kDigest), "/dir/A1B_" + kDigest + ".xml");
    EXPECT_EQ(ResponseCache::generic_file_path("/dir/", 0x0A1B), "/dir/A1B.xml");
    EXPECT_EQ(ResponseCache::generic_file_path("", 0), "0.xml");
    // Only a digest can become part of a name.
    for (const std::string& bad :
         {std::string(), kDigest.substr(1), kDigest + "0", std::string(64, 'A'),
          "../" + kDigest.substr(3), kDigest.substr(0, 63) + "/"})
        EXPECT_EQ(ResponseCache::file_path("/dir/", 0x0A1B, bad), "") << bad;
}

// Only the low nibble of the fourth byte changes: 0x1B becomes 0x1A and the function, 1, stays. Of
// the id too only the low nibble counts, so 0xF3 gives 0x13. Three bytes hold no such nibble, so
// the call returns false and leaves them as they were.
TEST(ResponseCacheKeys, SoftwareIdNibble) {
    Bytes bytes{0x10, 0xFF, 0x02, 0x1B, 0x44};
    EXPECT_TRUE(ResponseCache::set_software_id(bytes, 0x0A));
    EXPECT_EQ(bytes, (Bytes{0x10, 0xFF, 0x02, 0x1A, 0x44}));
    EXPECT_TRUE(ResponseCache::set_software_id(bytes, 0xF3));
    EXPECT_EQ(bytes, (Bytes{0x10, 0xFF, 0x02, 0x13, 0x44}));
    Bytes short_bytes{0x10, 0xFF, 0x02};
    EXPECT_FALSE(ResponseCache::set_software_id(short_bytes, 0x0A));
    EXPECT_EQ(short_bytes, (Bytes{0x10, 0xFF, 0x02}));
}

// Pins the text byte for byte, with the tab before the entry and the two line ends after the root
// element.
TEST(ResponseCacheFormat, DocumentLayout) {
    const Bytes cmd = command(0x00, 0, {0x00, 0x03});
    const Bytes rsp = reply(0x00, 0, {0x02});
    const std::string text = ResponseCache::format("1RQM0102002A", "/dev/hid1", {{cmd, rsp}});
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<cache fw=\"1RQM0102002A\" path=\"/dev/hid1\">\n\t" +
                        entry_xml(cmd, rsp) + "\n</cache>\n\n");
    // No entries: one empty element.
    const std::string empty = ResponseCache::format("1RQM0102002A", "p", {});
    EXPECT_NE(empty.find("<cache fw=\"1RQM0102002A\" path=\"p\"/>"), std::string::npos) << empty;
}

TEST(ResponseCacheFormat, RoundTripEscapesAttributeText) {
    Entries entries;
    for (Byte i = 1; i < 6; ++i)
        entries[command(i, 1, {i})] = reply(i, 1, {0x20, i});
    // This command is 4 + 60 = 64 bytes, a length that must survive the round trip; the table of
    // suspect documents has one of 65 that is refused.
    entries[command(0x00, 0, Bytes(60, 0xEE))] = reply(0x00, 0, Bytes(40, 0x5A));
    // Holds both kinds of quote, the markup characters, a two-byte UTF-8 character and the control
    // character 1, which XML 1.0 does not allow. The text comes back equal only if writer and
    // parser treat all of them alike.
    const std::string firmware = "1\"RQM'<&>\x01 \xC3\xA9";
    const std::string text = ResponseCache::format(firmware, "<path & \"more\">", entries);
    const auto parsed = ResponseCache::parse(text);
    EXPECT_FALSE(parsed.malformed);
    EXPECT_EQ(parsed.firmware, firmware);
    EXPECT_EQ(parsed.entries, entries);
}

// Variations that parse has to tolerate. A missing fw attribute gives an empty firmware text and
// is not malformed.
TEST(ResponseCacheParse, AcceptedDocuments) {
    const Bytes cmd = command(0x02, 1, {0x00});
    const Bytes rsp = reply(0x02, 1, {0x01, 0x52});
    // Answers the same command with another payload, so the duplicate case can tell which of the
    // two entries was kept.
    const Bytes other = reply(0x02, 1, {0x09});
    struct Case {
        const char* name;
        std::string text;
        std::string firmware;
        Entries entries;
    };
    // In the comments case neither the commented cache element nor the commented nesting may
    // count. The last case has raw angle brackets and a double quote inside a single-quoted value,
    // and quotes in plain text, none of which may be taken for markup.
    const Case cases[] = {
        {"plain", document_with(entry_xml(cmd, rsp)), "1RQM0102002A", {{cmd, rsp}}},
        {"byte-order mark",
         "\xEF\xBB\xBF" + document_with(entry_xml(cmd, rsp)),
         "1RQM0102002A",
         {{cmd, rsp}}},
        {"lower-case hex",
         document_with("<command cmd=\"10ff021a00\" rsp=\"" + bytes_to_hex(rsp) + "\"/>"),
         "1RQM0102002A",
         {{cmd, rsp}}},
        {"first entry of a key wins",
         document_with(entry_xml(cmd, rsp) + entry_xml(cmd, other)),
         "1RQM0102002A",
         {{cmd, rsp}}},
        {"no entries", document_with(""), "1RQM0102002A", {}},
        {"no fw", "<cache>" + entry_xml(cmd, rsp) + "</cache>", "", {{cmd, rsp}}},
        {"comments",
         "<!-- <cache fw=\"other\"> --><cache fw=\"1RQM0102002A\"><!-- <a><a><a> -->" +
             entry_xml(cmd, rsp) + "</cache>",
         "1RQM0102002A",
         {{cmd, rsp}}},
        {"doctype without entities",
         "<!DOCTYPE cache [<!ELEMENT cache ANY>]>" + document_with(entry_xml(cmd, rsp)),
         "1RQM0102002A",
         {{cmd, rsp}}},
        {"markup and quotes in values and text",
         "<cache fw='a\"<b>/c'>it's \"text\" > " + entry_xml(cmd, rsp) + "</cache >",
         "a\"<b>/c",
         {{cmd, rsp}}},
    };
    // The case name goes into each message, since the line number is the same for the whole table.
    for (const Case& c : cases) {
        const auto parsed = ResponseCache::parse(c.text);
        EXPECT_FALSE(parsed.malformed) << c.name;
        EXPECT_EQ(parsed.firmware, c.firmware) << c.name;
        EXPECT_EQ(parsed.entries, c.entries) << c.name;
    }
}

// Each of these must be reported as malformed and must yield no entries, including the valid ones
// that stand before the fault.
TEST(ResponseCacheParse, SuspectDocumentsGiveAnEmptyCache) {
    const Bytes cmd = command(0x02, 1, {0x00});
    const Bytes rsp = reply(0x02, 1, {0x01});
    const std::string good = entry_xml(cmd, rsp);
    // Puts a good entry before the one under test. An empty result then shows that the whole
    // document was dropped and not just the bad entry.
    auto with = [&](const std::string& c, const std::string& r) {
        return document_with(good + "<command cmd=\"" + c + "\" rsp=\"" + r + "\"/>");
    };
    const std::string rsp_hex = bytes_to_hex(rsp);
    std::string nested;
    // 100,000 open elements: a parser that recursed into each would need as many stack frames.
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    struct Case {
        const char* name;
        std::string text;
    };
    // The truncated case stops at byte 60, ten characters into the firmware value. The command
    // that is too long has 4 + 61 = 65 bytes, and so has the reply that is too long. In the last
    // two cases the reply matches its command in index and function, so they must be refused for
    // the register command and for the software id nibble, 0xB instead of 0xA.
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "cache"},
        {"truncated", document_with(good).substr(0, 60)},
        {"unclosed", "<cache fw=\"x\">" + good},
        {"no cache element", "<other>" + good + "</other>"},
        {"deeply nested", "<cache>" + nested},
        {"nested under a misleading processing instruction", "<?x '?><cache>" + nested},
        // The parser would stop at the NUL as if the document ended there.
        {"a NUL before the root", std::string(1, '\0') + document_with(good)},
        {"a NUL after the root", document_with(good) + std::string(1, '\0') + "<x/>"},
        // The parser takes quotes into names, where they open no value.
        {"nesting hidden by a quote in an element name", "<cache><x'>" + nested + "'>"},
        {"nesting hidden by a quote in an attribute name", "<cache><x a'=\"1\">" + nested + "'>"},
        {"unterminated comment", "<!-- x <cache/>"},
        {"doctype declaring entities",
         "<!DOCTYPE cache [<!ENTITY fw \"1RQM\">]><cache fw=\"&fw;\">" + good + "</cache>"},
        {"missing rsp", document_with(good + "<command cmd=\"10FF021A00\"/>")},
        {"missing cmd", document_with(good + "<command rsp=\"" + rsp_hex + "\"/>")},
        {"odd hex", with("10FF021A0", rsp_hex)},
        {"bad hex digit", with("10FF021AZZ", rsp_hex)},
        {"command too short", with("10FF02", rsp_hex)},
        {"command too long", with(bytes_to_hex(command(2, 1, Bytes(61, 0))), rsp_hex)},
        {"reply too long", with("10FF021A00", bytes_to_hex(Bytes(65, 0x11)))},
        {"reply for another feature", with("10FF031A00", rsp_hex)},
        {"reply for another function", with("10FF022A00", rsp_hex)},
        {"error reply", with("10FF021A00", "11FFFF021A05000000")},
        {"KXP++ 1.0 error reply", with("10FF021A00", "10FF8F021A0500")},
        {"register command", with("10FF811A00", "10FF811A000000")},
        {"another software id", with("10FF021B00", "11FF021B0000")},
    };
    for (const Case& c : cases) {
        const auto parsed = ResponseCache::parse(c.text);
        EXPECT_TRUE(parsed.malformed) << c.name;
        EXPECT_TRUE(parsed.entries.empty()) << c.name;
    }
}

// Gives each test an empty folder and the path of a cache file in it that does not exist yet.
class ResponseCacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the test's name and the fixture's address. It is removed first in
        // case an earlier run left one of the same name.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("tarnic_cache_") + info->name() + "_" +
                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "A1B.xml").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The order of a directory listing is unspecified. The tests compare it only with a list of
    // one name, where that does not matter.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir;
    std::string file;
};

// Saves and loads one entry, then saves an empty cache over it. The second load must show nothing
// of the first.
TEST_F(ResponseCacheFile, SaveThenLoad) {
    Entries entries{{command(1, 0, {0x00, 0x01}), reply(1, 0, {0x07})}};
    ASSERT_TRUE(ResponseCache::save(file, ResponseCache::format("FW1", "path", entries)));
    auto loaded = ResponseCache::load(file);
    EXPECT_TRUE(loaded.found);
    EXPECT_FALSE(loaded.malformed);
    EXPECT_EQ(loaded.firmware, "FW1");
    EXPECT_EQ(loaded.entries, entries);

    // A second save replaces the file and leaves no temporary behind.
    ASSERT_TRUE(ResponseCache::save(file, ResponseCache::format("FW2", "path", {})));
    loaded = ResponseCache::load(file);
    EXPECT_EQ(loaded.firmware, "FW2");
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(names(), std::vector<std::string>{"A1B.xml"});
#ifndef _WIN32
    // Checks only that group and others have no access to the saved file.
    const auto perms = fs::status(file).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

TEST_F(ResponseCacheFile, MissingOversizedAndUnwritableFiles) {
    // A missing file and an empty name both come back as not found, which is distinct from found
    // but malformed.
    EXPECT_FALSE(ResponseCache::load((dir / "none.xml").string()).found);
    EXPECT_FALSE(ResponseCache::load("").found);
    // A name that is no path on the system (not UTF-8, on Windows) is neither
    // read nor written, and nothing is thrown.
    const std::string no_path = (dir / "none").string() + "\xE9/A1B.xml";
    EXPECT_NO_THROW(EXPECT_FALSE(ResponseCache::load(no_path).found));
    // Starts as true, so the false expected below has to come from save. Where the name is a valid
    // path, the save still fails because its folder does not exist.
    bool saved = true;
    EXPECT_NO_THROW(saved = ResponseCache::save(no_path, "<cache/>"));
    EXPECT_FALSE(saved);

    // A well-formed file over the cap is not read.
    std::string big = document_with(std::string(ResponseCache::kMaxFileBytes, ' '));
    {
        std::ofstream out(file, std::ios::binary);
        out << big;
    }
    auto loaded = ResponseCache::load(file);
    EXPECT_TRUE(loaded.found);
    EXPECT_TRUE(loaded.malformed);
    EXPECT_TRUE(loaded.entries.empty());

    // The parent folder is missing, and save does not create it.
    EXPECT_FALSE(ResponseCache::save((dir / "no" / "such.xml").string(), "x"));
    EXPECT_FALSE(ResponseCache::save("", "x"));
    // The old file stays when a save cannot finish.
    EXPECT_TRUE(fs::exists(file));
}

#ifndef _WIN32
// Opening a FIFO for reading normally blocks until somebody opens it for writing. The load has to
// come back by itself and report the file as found but malformed.
TEST_F(ResponseCacheFile, AFifoInTheFilesPlaceIsNotWaitedFor) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Runs on a thread of its own, so that a load that hangs can be noticed here.
    auto loading = std::async(std::launch::async, [&] { return ResponseCache::load(file); });
    // A future from std::async waits for its task when destroyed. Leaving the test with the load
    // still blocked would therefore hang, unless a writer releases it first.
    if (loading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A writer lets the waiting open go.
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the load waited for a writer";
    }
    const auto loaded = loading.get();
    EXPECT_TRUE(loaded.found);
    EXPECT_TRUE(loaded.malformed);
}
#endif

// Reads in binary, so line ends come back unchanged. A file that cannot be opened gives an empty
// string.
std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary file of a save is always a new one: whatever already has its
// name, a file or a link, is neither followed nor overwritten.
TEST_F(ResponseCacheFile, NewFileIsCreatedOnlyWhereNothingIs) {
    const fs::path fresh = dir / "fresh";
    ASSERT_EQ(write_new_file(fresh, "data"), NewFile::Written);
    EXPECT_EQ(contents_of(fresh), "data");
#ifndef _WIN32
    // Readable and writable by the owner and nothing more.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // A second write to the same name reports Exists and keeps the first content, while a missing
    // parent folder reports Failed.
    EXPECT_EQ(write_new_file(fresh, "other"), NewFile::Exists);
    EXPECT_EQ(contents_of(fresh), "data");
    EXPECT_EQ(write_new_file(dir / "no" / "such", "x"), NewFile::Failed);
#ifndef _WIN32
    const fs::path victim = dir / "victim";
    {
        std::ofstream out(victim, std::ios::binary);
        out << "kept";
    }
    fs::create_symlink(victim, dir / "link");
    // The target of this link does not exist. A check that follows links would find nothing there,
    // yet the name is taken and the write must report Exists.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(write_new_file(dir / "link", "planted"), NewFile::Exists);
    EXPECT_EQ(write_new_file(dir / "dangling", "planted"), NewFile::Exists);
    EXPECT_EQ(contents_of(victim), "kept");
    // Nothing may have been created through the dangling link.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
#endif
}

#ifndef _WIN32
TEST_F(ResponseCacheFile, AFolderThatCannotBeFlushedFailsTheReplace) {
    const fs::path fresh = dir / "fresh";
    ASSERT_EQ(write_new_file(fresh, "new"), NewFile::Written);
    // No descriptor left to open the folder with; the rename needs none.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // An open returns the lowest free descriptor number. With that number as the limit, no further
    // one can be opened: if it is 5, only 0 to 4 are allowed and all of them are in use.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = limit;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is kept and checked only after the limit is restored, because reading the file
    // back needs a descriptor too.
    const bool replaced = replace_file(fresh, file);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_FALSE(replaced);
    // In place all the same; only whether it reached the disk is not known.
    EXPECT_EQ(contents_of(file), "new");
}

// The link stands where the cache file belongs. The save must put a regular file in its place and
// leave the link's target as it was.
TEST_F(ResponseCacheFile, SaveReplacesALinkWithoutFollowingIt) {
    const fs::path victim = dir / "victim";
    {
        std::ofstream out(victim, std::ios::binary);
        out << "kept";
    }
    fs::create_symlink(victim, file);
    ASSERT_TRUE(ResponseCache::save(file, ResponseCache::format("FW1", "path", {})));
    EXPECT_EQ(contents_of(victim), "kept");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ResponseCache::load(file).firmware, "FW1");
}
#endif

// Devices of one product save the generic file at the same time: whichever
// wins, the file is whole and no temporary is left.
TEST_F(ResponseCacheFile, ConcurrentSavesEachLeaveAWholeFile) {
    constexpr int kThreads = 4;
    constexpr int kSaves = 20;
    std::vector<std::thread> threads;
    // Counted by all the threads, hence atomic.
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // 80 saves in all go to one name, each thread writing its own firmware text.
            for (int i = 0; i < kSaves; ++i)
                if (!ResponseCache::save(
                        file, ResponseCache::format("FW" + std::to_string(t), "path", {})))
                    ++failed;
        });
    // The threads use this test's locals by reference, and the count is final only once they have
    // all ended.
    for (auto& thread : threads)
        thread.join();
#ifndef _WIN32
    // A POSIX rename replaces its target atomically, so no save has a reason to fail here.
    EXPECT_EQ(failed, 0);
#else
    // A rename can lose to another one under way: that save fails whole.
    EXPECT_LT(failed, kThreads * kSaves);
#endif
    const auto loaded = ResponseCache::load(file);
    EXPECT_FALSE(loaded.malformed);
    // Which thread saved last is not determined, so only the common prefix is checked.
    EXPECT_EQ(loaded.firmware.substr(0, 2), "FW");
    // Just the cache file remains, so each save has cleared away its temporary.
    EXPECT_EQ(names(), std::vector<std::string>{"A1B.xml"});
}

} // namespace
} // namespace tarnic
