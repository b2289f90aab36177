/*
 * Checks that a cache document never grows past ResponseCache::kMaxFileBytes, first on the static
 * ResponseCache functions and then through a Device. Generated lookups go through format, and the
 * tests compare what parse or load gives back with the leading part of the input. The device test
 * fills the cache map directly, saves twice and counts the errors that reach a subscriber of the
 * manager. Both suites are aliases of one fixture, which gives each test a temporary folder of its
 * own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device.h"
#include "device/new_file.h"
#include "device/response_cache.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<Byte>;

// GetFeature of `id` and its reply, in cache form: 7 and 20 bytes, so 78
// bytes of the file each.
Bytes feature_lookup(u16 id) {
    // The id goes in high byte first, so keys compared byte by byte sort in the order of their
    // ids.
    return {0x10, 0xFF, 0x00, 0x0A, static_cast<Byte>(id >> 8), static_cast<Byte>(id), 0};
}
Bytes feature_found(Byte index) {
    Bytes r{0x11, 0xFF, 0x00, 0x0A, index};
    r.resize(20, 0);
    return r;
}
ResponseCache::Entries lookups(std::size_t count) {
    ResponseCache::Entries out;
    // Ids start at 0x1000, so 3,500 lookups end at 0x1DAB and no key repeats. Replies do repeat:
    // the index returns to 0 at entry 250.
    for (std::size_t i = 0; i < count; ++i)
        out.emplace(feature_lookup(static_cast<u16>(0x1000 + i)), feature_found(Byte(i % 250)));
    return out;
}
// The first `count` entries in the map's order.
ResponseCache::Entries first_of(const ResponseCache::Entries& entries, std::size_t count) {
    // The count must not exceed the number of entries, since advancing past the end is undefined.
    auto end = entries.begin();
    std::advance(end, static_cast<std::ptrdiff_t>(count));
    return ResponseCache::Entries(entries.begin(), end);
}

struct CapFolder : ::testing::Test {
    void SetUp() override {
        // The counter is shared by both suites, as they use the same class. With the process id it
        // keeps folders apart between tests and between runs at the same time.
        static std::atomic<int> counter{0};
        folder = fs::temp_directory_path() /
                 ("tarnic-cache-cap-" + std::to_string(current_process_id()) + "-" +
                  std::to_string(++counter));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The trailing slash is needed because file names are appended to this string as they are.
        directory = folder.generic_string() + "/";
    }
    void TearDown() override {
        // With an error code, a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
    std::string directory;
};

using ResponseCacheCap = CapFolder;

// 3,500 lookups are more than the file may hold: what is written is what
// the reader takes, the first entries in order, and the rest is counted.
TEST_F(ResponseCacheCap, TheDocumentNeverPassesTheReadersCap) {
    const ResponseCache::Entries entries = lookups(3500);
    std::size_t left_out = 0;
    const std::string text = ResponseCache::format("FW", "abc", entries, &left_out);
    EXPECT_LE(text.size(), ResponseCache::kMaxFileBytes);
    // Without these two checks the test could pass with nothing left out or with nothing kept.
    ASSERT_GT(left_out, 0u);
    ASSERT_LT(left_out, entries.size());
    const auto parsed = ResponseCache::parse(text);
    EXPECT_FALSE(parsed.malformed);
    EXPECT_EQ(parsed.entries, first_of(entries, entries.size() - left_out));

    const std::string file = directory + "cache.xml";
    ASSERT_TRUE(ResponseCache::save(file, text));
    const auto loaded = ResponseCache::load(file);
    EXPECT_FALSE(loaded.malformed);
    EXPECT_EQ(loaded.entries.size(), entries.size() - left_out);

    // A document of exactly the cap keeps every entry; one byte more of the
    // firmware text leaves the last one out.
    const ResponseCache::Entries some = lookups(3000);
    // 3,000 lookups have to fit under the cap, or this unsigned difference would wrap around. Each
    // F needs no escaping and adds one byte, so the padded document lands exactly on the cap.
    const std::size_t room =
        ResponseCache::kMaxFileBytes - ResponseCache::format("", "abc", some).size();
    std::string firmware(room, 'F');
    // Starts at a wrong value, so the zero expected below must have been stored by format.
    std::size_t out = 9;
    EXPECT_EQ(ResponseCache::format(firmware, "abc", some, &out).size(),
              ResponseCache::kMaxFileBytes);
    EXPECT_EQ(out, 0u);
    firmware += 'F';
    const std::string over = ResponseCache::format(firmware, "abc", some, &out);
    EXPECT_EQ(out, 1u);
    EXPECT_LE(over.size(), ResponseCache::kMaxFileBytes);
    EXPECT_EQ(ResponseCache::parse(over).entries, first_of(some, some.size() - 1));

    // Nothing over the cap is written, whoever made it.
    const std::string refused = directory + "refused.xml";
    // One byte over the cap is enough for a refusal, and no file may appear under the name.
    EXPECT_FALSE(ResponseCache::save(refused, std::string(ResponseCache::kMaxFileBytes + 1, ' ')));
    EXPECT_FALSE(fs::exists(folder / "refused.xml"));
}

// The real device with its firmware text and cache map in reach.
class CapDevice : public Device {
public:
    using Device::Device;
    void set_firmware(std::string text) {
        std::lock_guard lock(firmware_mutex);
        firmware_text = std::move(text);
    }
    // Puts entries straight into the map under its lock, with no exchange with the hardware.
    void fill(const ResponseCache::Entries& entries) {
        std::lock_guard lock(cache_mutex);
        for (const auto& [cmd, rsp] : entries)
            response_cache[cmd] = rsp;
    }
};

// Collects the codes of the manager's unreported errors. The lock lets them be recorded on one
// thread and read on another.
class CapReports : public Subscriber<IIDeviceManager::UnreportedError> {
public:
    void onUnreportedError(const char*, ErrorCode code, const char*, unsigned long) override {
        std::lock_guard lock(mutex);
        codes.push_back(code);
    }
    std::vector<ErrorCode> seen() {
        std::lock_guard lock(mutex);
        return codes;
    }

private:
    std::mutex mutex;
    std::vector<ErrorCode> codes;
};

using DeviceCacheCap = CapFolder;

TEST_F(DeviceCacheCap, ACacheTooLargeForItsFileSavesWhatFitsAndSaysSoOnce) {
    auto manager = TestDeviceManager::create(10);
    auto reports = std::make_shared<CapReports>();
    // The codes are read below without waiting, so the handler must have run by the time
    // save_cache returns.
    reports->subscribe(std::shared_ptr<Producer<IIDeviceManager::UnreportedError>>(manager),
                       immediate_executor());
    SimHardwareDevice::Options options;
    options.path = "abc";
    options.product_id = 0x7F3D;
    auto sim = SimHardwareDevice::create(options);
    std::shared_ptr<CapDevice> device;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        ASSERT_TRUE(sim->open());
        device = std::make_shared<CapDevice>(manager, sim, manager->configuration());
        device->init(manager);
    }));
    device->set_firmware("FW");
    device->set_cache_directory(directory);
    const std::string file = device->cache_file_path();
    const ResponseCache::Entries entries = lookups(3500);
    device->fill(entries);

    for (int save = 0; save < 2; ++save) {
        // Clears the last error, so that nothing left by the first save is carried into the
        // second.
        set_last_error(ErrorCode::Success);
        device->save_cache();
        const auto loaded = ResponseCache::load(file);
        EXPECT_TRUE(loaded.found);
        EXPECT_FALSE(loaded.malformed);
        EXPECT_GT(loaded.entries.size(), 3000u);
        EXPECT_LT(loaded.entries.size(), entries.size());
        EXPECT_EQ(loaded.entries, first_of(entries, loaded.entries.size()));
    }
    // Both saves left entries out, yet exactly one Failure is expected.
    EXPECT_EQ(reports->seen(), std::vector<ErrorCode>{ErrorCode::Failure});
    // The device goes before the hardware it was built over. The manager, declared first, is
    // destroyed last.
    device.reset();
    sim.reset();
}

} // namespace
} // namespace tarnic::test
