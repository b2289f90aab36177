#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/text.h"
#include "device/device.h"
#include "device/device_request.h"
#include "device/device_sender.h"
#include "device/response_cache.h"
#include "features/feature.h"
#include "support/job_probe.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<Byte>;

// The real device with its protocol, software id and firmware text set by
// the test, and its cache map in view.
class CacheDevice : public Device {
public:
    using Device::Device;
    void set_protocol(ProtocolKind kind) { protocol_kind = static_cast<u32>(kind); }
    void set_software_id(u32 id) { current_software_id = id; }
    void set_firmware_text(std::string text) {
        std::lock_guard lock(firmware_mutex);
        firmware_text = std::move(text);
    }
    std::string firmware() {
        std::lock_guard lock(firmware_mutex);
        return firmware_text;
    }
    void seed(Bytes command, Bytes reply) {
        std::lock_guard lock(cache_mutex);
        response_cache[std::move(command)] = std::move(reply);
    }
    ResponseCache::Entries entries() {
        std::lock_guard lock(cache_mutex);
        return ResponseCache::Entries(response_cache.begin(), response_cache.end());
    }
    bool dirty() const { return cache_dirty; }
};

// Root GetFeature of `id`, as the device's caller writes it, and in cache
// form (software id 0xA).
Bytes get_feature(u16 id, Byte software_id = 0x0A) {
    return {0x10, 0xFF, 0x00, software_id, static_cast<Byte>(id >> 8), static_cast<Byte>(id), 0};
}
Bytes get_feature_reply(Byte index) {
    Bytes r{0x11, 0xFF, 0x00, 0x0A, index};
    r.resize(20, 0);
    return r;
}

std::string read_file(const std::string& name) {
    std::ifstream in(fs::path(std::u8string(name.begin(), name.end())), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& name, const std::string& text) {
    std::ofstream out(fs::path(std::u8string(name.begin(), name.end())),
                      std::ios::binary | std::ios::trunc);
    out << text;
}
bool exists(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::path(std::u8string(name.begin(), name.end())), ec);
}

std::string document(const std::string& firmware, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cache fw=\"" + firmware +
           "\" path=\"x\">" + body + "</cache>\n";
}
std::string entry(const Bytes& cmd, const Bytes& rsp) {
    return "<command cmd=\"" + bytes_to_hex(cmd) + "\" rsp=\"" + bytes_to_hex(rsp) + "\"/>";
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_save_ms = detail::retry_periods().cache_save_ms;
        static std::atomic<int> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder = fs::temp_directory_path() /
                 ("tarnic-cache-" + std::to_string(stamp) + "-" + std::to_string(++counter));
        fs::create_directories(folder);
        directory = folder.generic_string() + "/";
    }

    void TearDown() override {
        drop_device();
        manager.reset();
        detail::retry_periods().cache_save_ms = saved_save_ms;
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Waits until the device's destructor, which saves the cache, has
    // finished: a device counts as expired once it has begun, possibly on
    // another thread. The simulator goes with the device's members, after.
    void drop_device() {
        if (!device) return;
        std::weak_ptr<SimHardwareDevice> hardware = sim;
        device.reset();
        sim.reset();
        EXPECT_TRUE(eventually([&] { return hardware.expired(); }));
    }

    void make(int software_id = 10, bool generic = false,
              ProtocolKind protocol = ProtocolKind::Kxp20) {
        drop_device();
        manager = TestDeviceManager::create(software_id);
        manager->configuration()->set(static_cast<int>(ConfigItem::GenericCache), generic ? 1 : 0);
        SimHardwareDevice::Options options;
        options.path = "abc";
        options.product_id = 0x0A1B;
        sim = SimHardwareDevice::create(options);
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->open());
            device = std::make_shared<CacheDevice>(manager, sim, manager->configuration());
            device->init(manager);
        }));
        device->set_protocol(protocol);
        // Every request here is answered: no wait may end early on a busy machine.
        device->set_response_timeout(20000);
    }

    // One cacheable request, its reply or empty on failure.
    Bytes cacheable(const Bytes& command) {
        Bytes reply;
        EXPECT_TRUE(device->send_request(command, reply, kRequestKindCacheable, {}));
        return reply;
    }

    fs::path folder;
    std::string directory;
    u32 saved_save_ms = 0;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<CacheDevice> device;
};

TEST_F(CacheTest, FileNamesFromProductIdAndPathDigest) {
    make();
    device->set_cache_directory("/no/such/dir/");
    // The digest of the path "abc".
    EXPECT_EQ(device->cache_file_path(),
              "/no/such/dir/A1B_"
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.xml");
    EXPECT_EQ(device->generic_cache_file_path(), "/no/such/dir/A1B.xml");
}

TEST_F(CacheTest, OneEntryServesEverySoftwareId) {
    make();
    const Bytes first = cacheable(get_feature(0x0020));
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first[3], 0x0A);
    EXPECT_EQ(sim->write_count(), 1u);
    ASSERT_EQ(device->entries().size(), 1u);
    EXPECT_EQ(device->entries().begin()->first, get_feature(0x0020));
    EXPECT_TRUE(device->dirty());

    // Another software id now: answered from the entry, with its own id.
    device->set_software_id(12);
    Bytes again = cacheable(get_feature(0x0020, 0x0C));
    EXPECT_EQ(sim->write_count(), 1u);
    Bytes expected = first;
    expected[3] = 0x0C;
    EXPECT_EQ(again, expected);

    // An ordinary request is always sent.
    Bytes reply;
    EXPECT_TRUE(device->send_request(get_feature(0x0020), reply, kRequestKindOrdinary, {}));
    EXPECT_EQ(sim->write_count(), 2u);

    // A stored empty reply answers nothing.
    device->seed(get_feature(0x0003), {});
    cacheable(get_feature(0x0003));
    EXPECT_EQ(sim->write_count(), 3u);
}

TEST_F(CacheTest, OnlyExchangesCarryingTheCurrentSoftwareIdAreStored) {
    // Before the protocol is settled the device leaves byte 3 as given.
    struct Case {
        const char* name;
        Byte byte3;
        bool stored;
    };
    const Case cases[] = {
        {"current software id", 0x0A, true},
        {"another software id", 0x05, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(10, false, ProtocolKind::Unknown);
        const Bytes reply = cacheable(get_feature(0x0020, c.byte3));
        ASSERT_EQ(reply.size(), 20u);
        EXPECT_EQ(reply[3], c.byte3);
        EXPECT_EQ(device->entries().size(), c.stored ? 1u : 0u);
    }
}

TEST_F(CacheTest, SavedByTheTimerAndLoadedByAnotherDeviceObject) {
    detail::retry_periods().cache_save_ms = 20;
    make(10);
    device->set_firmware_text("1RQM0102002A");
    device->set_cache_directory(directory);
    const Bytes first = cacheable(get_feature(0x0020));
    const std::string file = device->cache_file_path();
    // On Windows the file can exist and still not open for a moment, while
    // the rename that put it there lets go of it.
    ResponseCache::Contents saved;
    ASSERT_TRUE(eventually([&] {
        saved = ResponseCache::load(file);
        return saved.found;
    }));
    EXPECT_TRUE(eventually([&] { return !device->dirty(); }));
    EXPECT_FALSE(saved.malformed);
    EXPECT_EQ(saved.firmware, "1RQM0102002A");
    EXPECT_EQ(saved.entries, device->entries());

    // The next run: a device that has not read its firmware takes the
    // file's, and answers from the file with its own software id.
    make(12);
    device->set_cache_directory(directory);
    EXPECT_EQ(device->firmware(), "1RQM0102002A");
    EXPECT_FALSE(device->dirty());
    const Bytes again = cacheable(get_feature(0x0020, 0x0C));
    EXPECT_EQ(sim->write_count(), 0u);
    Bytes expected = first;
    expected[3] = 0x0C;
    EXPECT_EQ(again, expected);
}

TEST_F(CacheTest, TheNextRunLooksFeaturesUpFromTheFile) {
    auto get_features_of = [&](u16 id) {
        std::size_t n = 0;
        for (const auto& w : sim->writes()) {
            const auto& r = w.report;
            if (r.size() >= 6 && r[2] == 0x00 && (r[3] >> 4) == 0 && r[4] == (id >> 8) &&
                r[5] == (id & 0xFF))
                ++n;
        }
        return n;
    };
    const SimFirmwareEntity app{0, "APP", 0x0102, 0x0034, true, {}};
    const SimFirmwareEntity updated{0, "APP", 0x0103, 0x0001, true, {}};
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "firmware updated in between" : "same firmware");
        make(10, false, ProtocolKind::Unknown);
        sim->firmware().set_entities({app});
        device->set_cache_directory(directory);
        ASSERT_NE(device->feature_by_id(0x0020), nullptr);
        EXPECT_EQ(get_features_of(0x0020), 1u);
        const std::string firmware = device->firmware();
        ASSERT_FALSE(firmware.empty());
        drop_device();

        make(12, false, ProtocolKind::Unknown);
        sim->firmware().set_entities({update ? updated : app});
        device->set_cache_directory(directory);
        EXPECT_EQ(device->firmware(), firmware);
        auto found = device->feature_by_id(0x0020);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->feature_index(), 3u);
        EXPECT_EQ(get_features_of(0x0020), 0u);

        // The next exchange compares the file's firmware with the device's;
        // other firmware makes the device forget what the file taught it.
        EXPECT_EQ(sim->request_count(2), 0u);
        Bytes reply;
        EXPECT_EQ(device->send_request({0x10, 0xFF, 0x00, 0x1C, 0x00, 0x00, 0x55}, reply,
                                       kRequestKindOrdinary, {}),
                  !update);
        EXPECT_GT(sim->request_count(2), 0u);
        if (update) {
            EXPECT_EQ(get_last_error().code, ErrorCode::FwVersionChanged);
            EXPECT_TRUE(eventually([&] { return device->entries().empty(); }));
            EXPECT_TRUE(manager->drain());
            EXPECT_TRUE(device->firmware().empty());
            EXPECT_TRUE(device->dirty());
        } else {
            EXPECT_TRUE(manager->drain());
            EXPECT_EQ(device->firmware(), firmware);
            EXPECT_FALSE(device->entries().empty());
        }
        drop_device();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
}

TEST_F(CacheTest, DamagedFilesReadAsEmptyAndAreRewritten) {
    const Bytes cmd = get_feature(0x0020);
    const Bytes rsp = get_feature_reply(3);
    const std::string good = document("FW", entry(cmd, rsp));
    Bytes other_index = rsp;
    other_index[2] = 0x01;
    Bytes error_reply{0x11, 0xFF, 0xFF, 0x00, 0x0A, 0x02};
    error_reply.resize(20, 0);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"not XML", "cache fw=FW"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"no cache element", "<?xml version=\"1.0\"?>\n<other/>"},
        {"reply of another command", document("FW", entry(cmd, other_index))},
        {"error reply", document("FW", entry(cmd, error_reply))},
        {"command too short", document("FW", entry({0x10, 0xFF, 0x00}, rsp))},
        {"odd hex digits", document("FW", "<command cmd=\"10FF000A0\" rsp=\"11FF000A03\"/>")},
        {"good entry next to a bad one",
         document("FW", entry(cmd, rsp) + entry(get_feature(0x0003), other_index))},
        {"over the size cap",
         document("FW", std::string(ResponseCache::kMaxFileBytes, ' ') + entry(cmd, rsp))},
    };
    const Bytes kept = get_feature(0x0005);
    const Bytes kept_reply = get_feature_reply(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        device->set_firmware_text("FW");
        device->seed(kept, kept_reply);
        device->set_cache_directory(directory);
        const std::string file = device->cache_file_path();
        write_file(file, c.text);
        device->set_cache_directory(directory);
        EXPECT_EQ(device->entries().size(), 1u);
        EXPECT_TRUE(device->dirty());
        EXPECT_EQ(device->firmware(), "FW");

        device->save_cache();
        const auto rewritten = ResponseCache::load(file);
        EXPECT_FALSE(rewritten.malformed);
        EXPECT_EQ(rewritten.entries, (ResponseCache::Entries{{kept, kept_reply}}));
    }

    // The control: the good file loads.
    drop_device();
    fs::remove_all(folder);
    fs::create_directories(folder);
    make();
    device->set_cache_directory(directory);
    write_file(device->cache_file_path(), good);
    device->set_cache_directory(directory);
    EXPECT_EQ(device->entries(), (ResponseCache::Entries{{cmd, rsp}}));
    EXPECT_FALSE(device->dirty());
}

TEST_F(CacheTest, FileOfOtherFirmwareLoadsNothing) {
    make();
    device->set_firmware_text("NEW");
    device->set_cache_directory(directory);
    const std::string file = device->cache_file_path();
    write_file(file, document("OLD", entry(get_feature(0x0020), get_feature_reply(3))));
    device->set_cache_directory(directory);
    EXPECT_TRUE(device->entries().empty());
    EXPECT_TRUE(device->dirty());
    EXPECT_EQ(device->firmware(), "NEW");
    device->save_cache();
    EXPECT_EQ(read_file(file), ResponseCache::format("NEW", "abc", {}));
}

TEST_F(CacheTest, EntriesInMemoryWinOverTheFile) {
    make();
    device->set_cache_directory(directory);
    const Bytes cmd = get_feature(0x0020);
    write_file(device->cache_file_path(), document("FW", entry(cmd, get_feature_reply(3))));
    device->seed(cmd, get_feature_reply(7));
    device->set_cache_directory(directory);
    EXPECT_EQ(device->entries(), (ResponseCache::Entries{{cmd, get_feature_reply(7)}}));
}

TEST_F(CacheTest, GenericFileStandsInForTheDevicesOwn) {
    make(10, true);
    device->set_cache_directory(directory);
    const Bytes cmd = get_feature(0x0020);
    const std::string text = document("FW", entry(cmd, get_feature_reply(3)));
    write_file(device->generic_cache_file_path(), text);
    device->set_cache_directory(directory);
    EXPECT_EQ(device->entries().size(), 1u);
    EXPECT_EQ(device->firmware(), "FW");
    EXPECT_TRUE(device->dirty());

    device->save_cache();
    const std::string own_file = device->cache_file_path();
    const std::string written = read_file(own_file);
    EXPECT_EQ(written, ResponseCache::format("FW", "abc", device->entries()));
    EXPECT_EQ(read_file(device->generic_cache_file_path()), written);

    // Without generic cache the per-product file is not looked at.
    make(10, false);
    fs::remove(fs::path(own_file));
    device->set_cache_directory(directory);
    EXPECT_TRUE(device->entries().empty());
    EXPECT_FALSE(device->dirty());
}

TEST_F(CacheTest, EmptyDirectoryKeepsEntriesAndStopsFileAccess) {
    make();
    device->set_cache_directory(directory);
    const std::string file = device->cache_file_path();
    write_file(file, document("FW", entry(get_feature(0x0020), get_feature_reply(3))));
    device->set_cache_directory(directory);
    ASSERT_EQ(device->entries().size(), 1u);

    device->set_cache_directory("");
    EXPECT_EQ(device->entries().size(), 1u);
    fs::remove(fs::path(file));
    device->seed(get_feature(0x0005), get_feature_reply(4));
    device->save_cache();
    EXPECT_FALSE(exists(file));
}

TEST_F(CacheTest, WhatASaveWrites) {
    make();
    device->set_cache_directory(directory);
    const std::string file = device->cache_file_path();

    // No firmware text: nothing is written, and the cache is clean.
    device->seed(get_feature(0x0020), get_feature_reply(3));
    device->save_cache();
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(device->dirty());

    device->set_firmware_text("FW");
    device->save_cache();
    EXPECT_EQ(read_file(file), ResponseCache::format("FW", "abc", device->entries()));

    // Forgetting entries keeps the firmware text: an empty cache element.
    EXPECT_TRUE(device->forget("names"));
    EXPECT_TRUE(device->entries().empty());
    EXPECT_TRUE(device->dirty());
    EXPECT_EQ(device->firmware(), "FW");
    device->save_cache();
    EXPECT_EQ(read_file(file), ResponseCache::format("FW", "abc", {}));
    EXPECT_NE(read_file(file).find("<cache fw=\"FW\" path=\"abc\"/>"), std::string::npos);
}

TEST_F(CacheTest, ADirtyCacheIsSavedWhenTheDeviceGoes) {
    make();
    device->set_firmware_text("FW");
    device->set_cache_directory(directory);
    const std::string file = device->cache_file_path();
    cacheable(get_feature(0x0020));
    ASSERT_TRUE(device->dirty());
    drop_device();
    // The last owner may still be in the destructor, which saves the file.
    EXPECT_TRUE(eventually([&] {
        const auto saved = ResponseCache::load(file);
        return !saved.malformed && saved.entries.size() == 1u;
    }));
}

} // namespace
} // namespace tarnic::test
