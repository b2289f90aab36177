/*
 * Checks a manager whose platform bus also carries a simulated Bluetooth bus and asks for split
 * collections to be combined. Two hardware collections must show up as one device under their
 * parent's path, and a Bluetooth device must come back from the paired file after a restart. The
 * fixture can replace the manager while the simulated buses stay, which is how a second run of the
 * program on the same machine is played.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/new_file.h"
#include "manager/manager_fixture.h"
#include "support/sim_bluetooth.h"
#include "transport/paired_file.h"

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;

// The full stack: the pairing bus over the combining bus over the platform
// bus, which has one Bluetooth bus.
struct PairingStackTest : ManagerTest {
    // The base creates the manager first, but its bus is built only on the first start, so the
    // settings made here still count.
    void SetUp() override {
        ManagerTest::SetUp();
        seam.bus->set_needs_combining(true);
        seam.bus->add_bluetooth(radios);
        ASSERT_TRUE(manager->config_set(ConfigItem::Bluetooth, true));
    }
    // The manager goes first, so that it no longer uses the folder when that is deleted. A failed
    // delete is ignored.
    void TearDown() override {
        ManagerTest::TearDown();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    // The new events object starts empty, so waits and counts after a restart do not include the
    // earlier run. Configuration is set again for the new manager.
    void restart() {
        release(manager);
        manager = SimDeviceManager::create();
        events = std::make_shared<ManagerEvents>();
        events->listen(manager);
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
        ASSERT_TRUE(manager->config_set(ConfigItem::Bluetooth, true));
    }

    std::shared_ptr<SimBluetoothBus> radios = SimBluetoothBus::create();
    std::filesystem::path folder;
};

TEST_F(PairingStackTest, SplitCollectionsArriveAsOneDeviceAndLeaveWithEither) {
    // Either half leaving must remove the combined device, so each has its own round.
    for (std::string leaving : {"sim:dev#1&col01", "sim:dev#1&col02"}) {
        SCOPED_TRACE(leaving);
        auto split = SimHardwareDevice::create_split(sim_options("sim:dev#1"), "sim:parent#1");
        seam.bus->add_device(split.short_collection);
        seam.bus->add_device(split.long_collection);
        start();
        ASSERT_TRUE(events->wait_for("arrival sim:parent#1", 1));
        EXPECT_EQ(events->of("arrival"), Strings{"arrival sim:parent#1"});
        auto device = events->last_device();
        ASSERT_TRUE(device && device->feature_by_id(0x0001));

        ASSERT_TRUE(seam.bus->unplug(leaving));
        ASSERT_TRUE(events->wait_for("removal sim:parent#1", 1));
        EXPECT_TRUE(manager->devices().empty());
        // Takes the remaining half off the bus too, so that the next round starts without devices.
        seam.bus->unplug(leaving == "sim:dev#1&col01" ? "sim:dev#1&col02" : "sim:dev#1&col01");
        restart();
    }
}

TEST_F(PairingStackTest, ABluetoothDeviceIsRememberedAcrossARestart) {
    folder = std::filesystem::temp_directory_path() /
             ("tarnic_paired_restart_" + std::to_string(current_process_id()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Ends in a slash because "paired.xml" is appended to it directly.
    const std::string where = folder.string() + "/";

    SimBluetoothDevice::Options bt;
    bt.radio = "sim:radio#1";
    bt.name = "Wheel";
    // The radio's entry and the HID device share one path.
    radios->add("bt:wheel#1", SimBluetoothDevice::create(bt));
    seam.bus->add_device(sim_options("bt:wheel#1", 0xB012, HardwareType::Bluetooth));
    ASSERT_TRUE(manager->set_persist(where));
    start();
    ASSERT_TRUE(events->wait_for("arrival bt:wheel#1", 1));
    // Saving may finish after the arrival is published, so the file is polled until it holds one
    // entry.
    ASSERT_TRUE(wait_until([&] { return PairedFile::load(where + "paired.xml").size() == 1; }));
    const auto saved = PairedFile::load(where + "paired.xml");
    EXPECT_EQ(saved[0].path, "bt:wheel#1");
    EXPECT_EQ(saved[0].radio, "sim:radio#1");
    EXPECT_EQ(saved[0].interface, "bluetooth");

    // Its HID device is gone when the next run starts: the file alone brings
    // the device back, and its hardware joins it when it appears.
    ASSERT_TRUE(seam.bus->unplug("bt:wheel#1"));
    restart();
    ASSERT_TRUE(manager->set_persist(where));
    start();
    ASSERT_TRUE(events->wait_for("arrival bt:wheel#1", 1));
    EXPECT_EQ(paths_of(manager->devices()), Strings{"bt:wheel#1"});
    seam.bus->plug(sim_options("bt:wheel#1", 0xB012, HardwareType::Bluetooth));
    auto device = events->last_device();
    ASSERT_TRUE(device);
    EXPECT_TRUE(wait_until([&] { return device->feature_by_id(0x0001) != nullptr; }));
    // The hardware joined the device that was already there: its features appear, but no second
    // arrival does.
    EXPECT_EQ(events->of("arrival"), Strings{"arrival bt:wheel#1"});
}

} // namespace
} // namespace tarnic::test
