#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport/pairing_fixture.h"

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;

SimHardwareDevice::Options hid(std::string path, HardwareType type) {
    SimHardwareDevice::Options o;
    o.path = std::move(path);
    o.hardware_type = type;
    return o;
}

using PairingBusTest = PairingFixture;

TEST_F(PairingBusTest, ADeviceNotOverBluetoothIsForwardedAndNeverRemembered) {
    make_bus();
    const std::string where = make_folder();
    set_persist(where);
    inner->add_device(hid("sim:usb#1", HardwareType::USB));
    EXPECT_EQ(listing(), Strings{"sim:usb#1"});
    // Plugged after it was listed: wrapped and announced once.
    inner->announce(inner->device("sim:usb#1"));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"plug sim:usb#1"});
    auto device = listed("sim:usb#1");
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->is_connected());
    ASSERT_TRUE(device->open());
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::Success);

    inner->power_change(true);
    ASSERT_TRUE(inner->unplug("sim:usb#1"));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), (Strings{"power 0", "unplug sim:usb#1"}));
    EXPECT_TRUE(listing().empty());
    EXPECT_TRUE(std::filesystem::exists(where + "paired.xml"));
    EXPECT_TRUE(PairedFile::load(where + "paired.xml").empty());
}

TEST_F(PairingBusTest, APairedDeviceStaysListedWhileItsRadioIsThere) {
    make_bus();
    auto bt = paired("bt:classic#1");
    inner->add_device(hid("bt:classic#1", HardwareType::Bluetooth));
    ASSERT_EQ(listing(), Strings{"bt:classic#1"});
    auto device = listed("bt:classic#1");
    ASSERT_TRUE(device);
    // Learnt from the connected device when it was wrapped.
    EXPECT_EQ(device->radio(), kRadio);
    auto seen = std::make_shared<DeviceEvents>();
    seen->listen_links(device);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(seen->take_links(), Strings{"connect"});

    ASSERT_TRUE(inner->unplug("bt:classic#1"));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"plug bt:classic#1"});
    EXPECT_EQ(seen->take_links(), Strings{"disconnect"});
    EXPECT_EQ(listing(), Strings{"bt:classic#1"});

    radios->radio_removal(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"unplug bt:classic#1"});
    EXPECT_TRUE(listing().empty());
    radios->radio_arrival(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"plug bt:classic#1"});

    // Its hardware comes back to the same pairing device, unannounced.
    inner->plug(hid("bt:classic#1", HardwareType::Bluetooth));
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_EQ(listed("bt:classic#1"), device);
}

TEST_F(PairingBusTest, TheBluetoothLinkDrivesConnectionAndWrites) {
    make_bus();
    auto bt = paired("bt:classic#1");
    auto primary = inner->add_device(hid("bt:classic#1", HardwareType::Bluetooth));
    auto device = listed("bt:classic#1");
    ASSERT_TRUE(device);
    auto seen = std::make_shared<DeviceEvents>();
    seen->listen_links(device);
    ASSERT_TRUE(manager->drain());
    seen->take_links();
    ASSERT_TRUE(device->open());
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::Success);

    bt->disconnect();
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(seen->take_links(), (Strings{"fast disconnect", "disconnect"}));
    EXPECT_FALSE(primary->is_open());
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::NotConnected);
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    bt->disconnect();
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(seen->take_links().empty());

    bt->set_name("Wheel");
    bt->connect(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_TRUE(device->is_connected());
    // Nobody reads: the closed primary is opened again by the next open.
    EXPECT_FALSE(primary->is_open());
    ASSERT_TRUE(device->open());
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::Success);
    // The name is asked until the device once gave one.
    EXPECT_EQ(device->name(), "Wheel");
    const int asked = bt->name_requests();
    device->name();
    EXPECT_EQ(bt->name_requests(), asked);
}

TEST_F(PairingBusTest, ThePairingCheckDropsOnlyAPairingFoundGone) {
    make_bus();
    auto bt = paired("bt:classic#1");
    inner->add_device(hid("bt:classic#1", HardwareType::Bluetooth));
    const std::string where = make_folder();
    set_persist(where);
    ASSERT_EQ(listing(), Strings{"bt:classic#1"});
    events.take();

    // A check that cannot be made, through a radio that is not there, keeps
    // the device and says so.
    radios->radio_removal(kRadio);
    radios->radio_arrival("sim:radio#2");
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"unplug bt:classic#1"});
    EXPECT_EQ(reports->of("error "),
              Strings{"error PairingDevice verify_pairing failed 73 (none)"});
    radios->radio_arrival(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"plug bt:classic#1"});

    // Only the file holds it now.
    ASSERT_TRUE(inner->unplug("bt:classic#1"));
    bt->unpair("sim:radio#2");
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(PairedFile::load(where + "paired.xml").size(), 1u);
    radios->radio_arrival(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(listing().empty());
    EXPECT_TRUE(PairedFile::load(where + "paired.xml").empty());
}

// A primary that is no longer present, replaced by a reconnect while it is
// asked.
class ReplacedWhileAsked : public RecordingDevice {
public:
    bool is_present() override {
        if (auto replace = std::exchange(while_asked, {})) replace();
        return false;
    }
    std::function<void()> while_asked;
};

TEST_F(PairingBusTest, APresenceCheckDetachesOnlyThePrimaryItAsked) {
    make_bus();
    auto bt = paired("bt:classic#1");
    inner->add_device(hid("bt:classic#1", HardwareType::Bluetooth));
    auto device = listed("bt:classic#1");
    ASSERT_TRUE(device);
    auto seen = std::make_shared<DeviceEvents>();
    seen->listen_links(device);
    ASSERT_TRUE(manager->drain());
    ASSERT_EQ(seen->take_links(), Strings{"connect"});

    auto asked = std::make_shared<ReplacedWhileAsked>();
    auto reconnected = std::make_shared<RecordingDevice>();
    device->detach();
    device->attach(asked);
    asked->while_asked = [&] {
        device->detach();
        device->attach(reconnected);
    };
    EXPECT_FALSE(device->is_present());
    EXPECT_EQ(device->primary(), reconnected);
    ASSERT_TRUE(manager->drain());
    // Two swaps, and no disconnect after the reconnect.
    EXPECT_EQ(seen->take_links(), (Strings{"disconnect", "connect", "disconnect", "connect"}));
}

TEST_F(PairingBusTest, AnUnpairThroughItsRadioWithdrawsTheDevice) {
    make_bus();
    auto bt = paired("bt:classic#1");
    inner->add_device(hid("bt:classic#1", HardwareType::Bluetooth));
    ASSERT_EQ(listing(), Strings{"bt:classic#1"});
    ASSERT_TRUE(inner->unplug("bt:classic#1"));
    ASSERT_TRUE(manager->drain());
    events.take();
    bt->unpair(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), Strings{"unplug bt:classic#1"});
    EXPECT_TRUE(listing().empty());
    // A Bluetooth bus that no longer knows a path drops it at the check too.
    paired("bt:classic#2");
    inner->add_device(hid("bt:classic#2", HardwareType::Bluetooth));
    ASSERT_EQ(listing(), Strings{"bt:classic#2"});
    events.take();
    ASSERT_TRUE(manager->run_on_jobs([&] { bus->verify_pairings(); }));
    EXPECT_TRUE(events.take().empty());
    radios->forget("bt:classic#2");
    ASSERT_TRUE(manager->run_on_jobs([&] { bus->verify_pairings(); }));
    EXPECT_EQ(events.take(), Strings{"unplug bt:classic#2"});
}

// One Bluetooth LE device reaches the system as a HID device of the inner bus
// and as a GATT device of its secondary bus.
TEST_F(PairingBusTest, GattkxChoosesTheTransportAndBleMonitorKeepsTheOther) {
    struct Row {
        bool ble_monitor;
        bool gattkx;
        std::string offered;
        std::string secondary;
    };
    const std::vector<Row> rows = {
        {false, false, "bt:le#1", ""},
        {false, true, "bt:gatt#1", ""},
        {true, false, "bt:le#1", "bt:gatt#1"},
        // The held-back HID device is listed first and waits for it.
        {true, true, "bt:gatt#1", "bt:le#1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offered + " " + std::to_string(row.ble_monitor));
        manager = TestDeviceManager::create();
        inner = SimBus::create();
        radios = SimBluetoothBus::create();
        auto gatt = SimBus::create();
        inner->add_secondary(gatt);
        make_bus(row.ble_monitor, row.gattkx);
        paired("bt:le#1", 3);
        paired("bt:gatt#1", 3);
        inner->add_device(hid("bt:le#1", HardwareType::BLE));
        gatt->add_device(hid("bt:gatt#1", HardwareType::Gatt));
        EXPECT_EQ(listing(), Strings{row.offered});
        auto device = listed(row.offered);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->device_index(), row.gattkx ? 2u : 1u);
        // Only a device of the secondary's own path takes it.
        EXPECT_FALSE(device->take_secondary(
            SimHardwareDevice::create(hid("bt:other#1", HardwareType::BLE))));
        auto secondary = device->take_secondary(nullptr);
        EXPECT_EQ(secondary ? secondary->path() : "", row.secondary);
        events.take();
    }
}

// A listing pass hands each held-back transport to the device of its address;
// one whose reads cannot be followed yet ends neither that pass nor the
// hand-over of those after it, and a later pass completes it.
TEST_F(PairingBusTest, ATransportThatCannotBeReadYetLeavesTheListingWhole) {
    auto gatt = SimBus::create();
    inner->add_secondary(gatt);
    make_bus(true, false);
    std::vector<std::shared_ptr<DeviceEvents>> seen;
    for (const char* n : {"1", "2"}) {
        const std::string address = std::string("02:7f:3d:00:00:0") + n;
        paired(std::string("bt:le#") + n, 3, address);
        paired(std::string("bt:gatt#") + n, 3, address);
        inner->add_device(hid(std::string("bt:le#") + n, HardwareType::BLE));
    }
    ASSERT_EQ(listing(), (Strings{"bt:le#1", "bt:le#2"}));
    for (const char* path : {"bt:le#1", "bt:le#2"}) {
        auto device = listed(path);
        ASSERT_TRUE(device);
        seen.push_back(std::make_shared<DeviceEvents>());
        seen.back()->listen(device);
        ASSERT_TRUE(manager->drain());
        ASSERT_TRUE(device->open());
    }
    auto first = gatt->add_device(hid("bt:gatt#1", HardwareType::Gatt));
    first->fail_read_subscribes(1);
    auto second = gatt->add_device(hid("bt:gatt#2", HardwareType::Gatt));

    EXPECT_EQ(listing(), (Strings{"bt:le#1", "bt:le#2"}));
    second->inject({0x11, 0xFF, 0x02});
    ASSERT_TRUE(second->settle());
    EXPECT_EQ(seen[1]->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x02}}));

    EXPECT_EQ(listing(), (Strings{"bt:le#1", "bt:le#2"}));
    first->inject({0x11, 0xFF, 0x01});
    ASSERT_TRUE(first->settle());
    EXPECT_EQ(seen[0]->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x01}}));
}

TEST_F(PairingBusTest, TheRadioTextIsLearntFromTheDevice) {
    make_bus();
    SimBluetoothDevice::Options o;
    o.radio = kRadio;
    o.connected = false;
    auto bt = SimBluetoothDevice::create(o);
    radios->add("bt:classic#1", bt);
    radios->radio_arrival(kRadio);
    inner->add_device(hid("bt:classic#1", HardwareType::Bluetooth));
    const std::string where = make_folder();
    set_persist(where);
    // Not connected when it was wrapped: "unknown" stands for any radio.
    ASSERT_EQ(listing(), Strings{"bt:classic#1"});
    auto device = listed("bt:classic#1");
    ASSERT_TRUE(device);
    ASSERT_EQ(PairedFile::load(where + "paired.xml").size(), 1u);
    EXPECT_EQ(PairedFile::load(where + "paired.xml")[0].radio, "unknown");
    events.take();

    // A pairing update names the radio only while it is unknown; that radio
    // is not there, so nothing is announced.
    bt->pairing_update("sim:radio#2");
    bt->pairing_update("sim:radio#3");
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(device->radio(), "sim:radio#2");
    EXPECT_TRUE(events.take().empty());
    // A connect names it whenever it differs.
    bt->connect(kRadio);
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(device->radio(), kRadio);
    EXPECT_EQ(events.take(), Strings{"plug bt:classic#1"});
}

TEST_F(PairingBusTest, ADeviceWithoutBluetoothIsConnectedAtOnce) {
    make_bus();
    auto device = PairingDevice::create(bus, nullptr, "sim:usb#9", 0xB012, "Pad", nullptr,
                                        PairingDevice::kUnknownRadio, HardwareType::USB);
    EXPECT_TRUE(device->is_connected());
    EXPECT_TRUE(device->radio_available());
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::NotConnected);
    auto primary = SimHardwareDevice::create(hid("sim:usb#9", HardwareType::USB));
    auto seen = std::make_shared<DeviceEvents>();
    seen->listen_links(device);
    seen->listen_reads(device);
    device->attach(primary);
    device->attach(SimHardwareDevice::create(hid("sim:usb#10", HardwareType::USB)));
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_EQ(device->primary(), primary);
    ASSERT_TRUE(device->open());
    primary->inject({0x11, 0xFF, 0x01});
    ASSERT_TRUE(primary->settle());
    EXPECT_EQ(seen->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x01}}));
    // A primary no longer present is kept: its bus reports its end.
    primary->disconnect();
    EXPECT_FALSE(device->is_present());
    EXPECT_EQ(device->primary(), primary);
    EXPECT_TRUE(primary->settle());
}

} // namespace
} // namespace tarnic::test
