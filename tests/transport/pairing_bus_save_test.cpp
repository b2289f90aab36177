#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/job_probe.h"
#include "transport/pairing_fixture.h"

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;

const Strings kFailedOnce = {
    "error PairingBus::savePairedDevices 1 paired.xml could not be saved; it is tried again"};

struct PairingSaveRetry : PairingFixture {
    void SetUp() override {
        kept_periods = detail::paired_save_retry();
        make_bus();
        for (int i = 1; i <= 3; ++i)
            paired("bt:classic#" + std::to_string(i));
        where = make_folder();
        set_persist(where);
    }
    void TearDown() override {
        PairingFixture::TearDown();
        detail::paired_save_retry() = kept_periods;
    }

    // A HID device over Bluetooth for a paired device, listed by the bus.
    Strings arrive(int n) {
        SimHardwareDevice::Options o;
        o.path = "bt:classic#" + std::to_string(n);
        o.hardware_type = HardwareType::Bluetooth;
        inner->add_device(o);
        return listing();
    }
    // A folder in the file's place refuses every save, as a full disk or a
    // reader holding the file does, until it goes.
    void refuse_saves() {
        std::filesystem::remove(folder / "paired.xml");
        std::filesystem::create_directories(folder / "paired.xml" / "held");
    }
    void allow_saves() { std::filesystem::remove_all(folder / "paired.xml"); }
    Strings saved() {
        Strings paths;
        for (const auto& e : PairedFile::load(where + "paired.xml"))
            paths.push_back(e.path);
        return paths;
    }
    // Ends the bus, its destructor done wherever it ran.
    void end_bus() {
        ASSERT_TRUE(manager->drain());
        std::weak_ptr<PairingBus> gone = bus;
        bus.reset();
        ASSERT_TRUE(eventually([&] { return gone.expired(); }));
        ASSERT_TRUE(manager->drain());
    }

    detail::PairedSaveRetry kept_periods;
    std::string where;
};

const Strings kOne = {"bt:classic#1"};
const Strings kTwo = {"bt:classic#1", "bt:classic#2"};
const Strings kThree = {"bt:classic#1", "bt:classic#2", "bt:classic#3"};

TEST_F(PairingSaveRetry, WrittenAtTheNextChange) {
    // The back-off never comes within the test.
    detail::paired_save_retry().first_ms = 3600 * 1000;
    ASSERT_EQ(arrive(1), kOne);
    ASSERT_EQ(saved(), kOne);
    refuse_saves();
    EXPECT_EQ(arrive(2), kTwo);
    allow_saves();
    EXPECT_EQ(arrive(3), kThree);
    EXPECT_EQ(saved(), kThree);
    EXPECT_EQ(reports->of("error "), kFailedOnce);
}

// A plug whose hardware cannot be followed yet is a change all the same.
TEST_F(PairingSaveRetry, WrittenAtAPlugWhoseAttachFails) {
    detail::paired_save_retry().first_ms = 3600 * 1000;
    ASSERT_EQ(arrive(1), kOne);
    auto device = listed("bt:classic#1");
    ASSERT_TRUE(device);
    // Read by a listener, so that an attach follows its hardware's reads.
    auto seen = std::make_shared<DeviceEvents>();
    seen->listen(device);
    ASSERT_TRUE(inner->unplug("bt:classic#1"));
    ASSERT_TRUE(manager->drain());
    refuse_saves();
    EXPECT_EQ(arrive(2), kTwo);
    allow_saves();

    // Back with a reader that cannot start.
    SimHardwareDevice::Options o;
    o.path = "bt:classic#1";
    o.hardware_type = HardwareType::Bluetooth;
    auto back = SimHardwareDevice::create(o);
    back->fail_read_subscribes(1);
    inner->plug(back);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(device->primary(), nullptr);
    EXPECT_EQ(saved(), kTwo);
    // Announced again, it is attached.
    inner->announce(back);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(device->primary(), back);
}

TEST_F(PairingSaveRetry, WrittenWhenTheBusEndsAndFoundByTheNext) {
    detail::paired_save_retry().first_ms = 3600 * 1000;
    ASSERT_EQ(arrive(1), kOne);
    refuse_saves();
    EXPECT_EQ(arrive(2), kTwo);
    // Failing again: said once.
    EXPECT_EQ(arrive(3), kThree);
    EXPECT_EQ(reports->of("error "), kFailedOnce);
    allow_saves();
    end_bus();
    EXPECT_EQ(saved(), kThree);

    // The next run has none of the HID devices yet: the file lists them.
    inner = SimBus::create();
    make_bus();
    set_persist(where);
    EXPECT_EQ(listing(), kThree);
}

TEST_F(PairingSaveRetry, WrittenAfterABackOff) {
    detail::paired_save_retry().first_ms = 10;
    detail::paired_save_retry().longest_ms = 100;
    ASSERT_EQ(arrive(1), kOne);
    refuse_saves();
    EXPECT_EQ(arrive(2), kTwo);
    // Let retries fail a few times first.
    ASSERT_TRUE(manager->drain());
    allow_saves();
    EXPECT_TRUE(eventually([&] { return saved() == kTwo; }));
    EXPECT_EQ(reports->of("error "), kFailedOnce);
}

// Too many devices for the file: what fits is saved, and that the rest is
// not is said once.
TEST_F(PairingSaveRetry, ATableLargerThanTheFileSavesWhatFits) {
    ASSERT_EQ(arrive(1), kOne);
    const std::string long_path = "bt:classic#" + std::string(PairedFile::kMaxValueBytes - 11, 'x');
    Strings paths;
    for (int i = 0; i < 130; ++i) {
        std::string path = long_path;
        path.replace(11, 3, std::to_string(100 + i));
        paired(path);
        SimHardwareDevice::Options o;
        o.path = path;
        o.hardware_type = HardwareType::Bluetooth;
        inner->add_device(o);
    }
    EXPECT_EQ(listing().size(), 131u);
    const Strings file = saved();
    EXPECT_GT(file.size(), 100u);
    EXPECT_LT(file.size(), 131u);
    // One more change, still too many.
    EXPECT_EQ(arrive(2).size(), 132u);
    EXPECT_EQ(reports->of("error "),
              Strings{"error PairingBus::savePairedDevices 1 paired.xml cannot hold every paired "
                      "device; some are not saved"});
}

} // namespace
} // namespace tarnic::test
