/*
 * Runs a device manager over one simulated platform bus and checks when it connects, what it lists
 * and which arrivals it publishes. The manager leaves the bus alone until a test subscribes to
 * arrivals or asks for the device list; either starts the first pass, and the fixture's counters
 * show how often the bus was made and enumerated. Events are recorded as text, so a test waits for
 * a number of them and then compares whole strings. The parameterised cases at the end set
 * configuration items against hardware type and product id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/device.h"
#include "manager_fixture.h"
#include "receiver/meridan_bus.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using ConnectTest = ManagerTest;

TEST_F(ConnectTest, FirstArrivalSubscriberStartsTheManagerAndHearsEveryPresentDevice) {
    // Added as b, then a, so that bus order and path order differ: arrivals follow the first, the
    // device list the second.
    seam.bus->add_device(sim_options("sim:b"));
    seam.bus->add_device(sim_options("sim:a"));
    // The fixture has already created the manager, subscribed to its other events and set "Usb";
    // none of that may build the bus.
    EXPECT_EQ(seam.made, 0);
    EXPECT_EQ(seam.bus->enumerate_count(), 0u);

    events->listen_arrivals(manager);

    ASSERT_TRUE(events->wait_for("arrival", 2));
    // Listed in bus order, handled one after another.
    EXPECT_EQ(events->of("arrival"), (std::vector<std::string>{"arrival sim:b", "arrival sim:a"}));
    EXPECT_EQ(seam.made, 1);
    // A second subscriber joins the started manager: no second pass.
    auto second = std::make_shared<ManagerEvents>();
    second->listen_arrivals(manager);
    EXPECT_EQ(paths_of(manager->devices()), (std::vector<std::string>{"sim:a", "sim:b"}));
    EXPECT_EQ(seam.made, 1);
    EXPECT_EQ(seam.bus->enumerate_count(), 1u);
}

// 'B' (0x42) sorts before 'a' (0x61), and "sim:a" before the longer "sim:ab". The \xC3 path comes
// last only when bytes compare as unsigned, 195 against 98 for 'b'; as a signed char it would be
// -61 and come before "sim:ab".
TEST_F(ConnectTest, DeviceListRequestStartsTheManagerOnceAndListsInPathOrder) {
    // Byte order: a prefix first, upper case before lower case.
    for (const char* path : {"sim:ab", "sim:B", "sim:a", "sim:a\xC3"})
        seam.bus->add_device(sim_options(path));

    EXPECT_EQ(paths_of(manager->devices()),
              (std::vector<std::string>{"sim:B", "sim:a", "sim:ab", "sim:a\xC3"}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(paths_of(manager->devices()).size(), 4u);
    EXPECT_EQ(seam.made, 1);
    EXPECT_EQ(seam.bus->enumerate_count(), 1u);
    // Two list requests were made but only one enumeration, so the later request is answered from
    // the devices already kept.
    EXPECT_GE(seam.bus->verify_count(), 2u);
}

TEST_F(ConnectTest, SubscriberDuringTheFirstPassJoinsIt) {
    seam.bus->add_device(sim_options("sim:a"));
    // Must be set before the subscription, which starts the pass.
    seam.bus->hold_enumerations(true);
    events->listen_arrivals(manager);
    // From here the first pass is known to be inside the enumeration, so both the request and the
    // late subscriber fall within it.
    ASSERT_TRUE(seam.bus->wait_for_enumerations(1));

    // Asked asynchronously: a blocking devices() would wait for an enumeration that only this
    // thread releases.
    auto listed = manager->devices_async();
    auto late = std::make_shared<ManagerEvents>();
    late->listen_arrivals(manager);
    seam.bus->release_enumerations();

    EXPECT_EQ(paths_of(wait_result(std::move(listed))), std::vector<std::string>{"sim:a"});
    EXPECT_EQ(seam.made, 1);
    EXPECT_EQ(seam.bus->enumerate_count(), 1u);
}

TEST_F(ConnectTest, AFailedFirstPassIsReportedWithItsFailureAndTheNextRequestTriesAgain) {
    // The factory counts a call before it throws, so the failed start and the good one add up to
    // made == 2 below.
    seam.failing = 1;
    seam.bus->add_device(sim_options("sim:a"));

    events->listen_arrivals(manager);
    ASSERT_TRUE(events->wait_for("error", 1));
    // The text is context, error code as an integer, then message; the message is the one the
    // fixture's factory throws.
    EXPECT_EQ(events->of("error"),
              std::vector<std::string>{"error on_subscribe 5 platform bus unavailable"});

    // The next lazy start connects.
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:a"});
    EXPECT_EQ(seam.made, 2);
}

TEST_F(ConnectTest, FailedListRequestAnswersEmptyWithTheFailure) {
    seam.failing = 1;
    // The failure comes back as an empty list, so only the last error tells it from a bus without
    // devices.
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    // The one scripted failure is used up, so this request starts the manager again and succeeds.
    EXPECT_EQ(failure_of(manager->devices_async()), ErrorCode::Success);
}

TEST_F(ConnectTest, AFailingBusEnumerationDoesNotFailThePass) {
    seam.bus->add_device(sim_options("sim:a"));
    // Unlike a factory that throws, a listing that fails leaves the request successful, merely
    // without that bus's devices.
    seam.bus->fail_listings(1, ErrorCode::NoResponse);
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    // The bus stays a bus of the manager: its later plugs arrive.
    events->listen_arrivals(manager);
    seam.bus->plug(sim_options("sim:b"));
    ASSERT_TRUE(events->wait_for("arrival", 1));
    // Only sim:b: the plug announces the new device and does not bring in sim:a, which the failed
    // listing missed.
    EXPECT_EQ(events->of("arrival"), std::vector<std::string>{"arrival sim:b"});
}

TEST_F(ConnectTest, ADeviceThatFailsToOpenDoesNotStopTheNext) {
    // The broken device is first in bus order, so sim:b is reached only if the pass goes on after
    // the failure.
    auto broken = seam.bus->add_device(sim_options("sim:a"));
    broken->set_open_failure(ErrorCode::CouldNotOpenDevice);
    seam.bus->add_device(sim_options("sim:b"));

    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:b"});
    // Refused paths are tried again by a later plug.
    broken->set_open_failure(ErrorCode::Success);
    events->listen_arrivals(manager);
    seam.bus->announce(broken);
    ASSERT_TRUE(events->wait_for("arrival sim:a", 1));
}

TEST_F(ConnectTest, ArrivalComesBeforeTheDeviceConnects) {
    auto hardware = seam.bus->add_device(sim_options("sim:a"));
    // A value the count cannot have here, so a callback that never ran fails the check as well.
    u32 readers_at_arrival = 99;
    // Set before start(), since the arrival may be published at once. It runs before the event is
    // recorded, so once wait_for returns the captured count has been written.
    events->on_arrival = [&](const std::shared_ptr<IDevice>&) {
        readers_at_arrival = hardware->Producer<IIHardwareDevice::Read>::subscriber_count();
    };
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));
    // Open, but nobody listens to it yet.
    EXPECT_EQ(readers_at_arrival, 0u);
    EXPECT_TRUE(hardware->is_open());

    // The device connects once somebody asks.
    auto device = events->last_device();
    EXPECT_TRUE(device->connect());
    // Connecting is what subscribes the device to its hardware's reads: the count goes from 0 to
    // 1.
    EXPECT_EQ(hardware->Producer<IIHardwareDevice::Read>::subscriber_count(), 1u);
}

TEST_F(ConnectTest, APlugOfAKnownPathNeitherOpensNorArrivesAgain) {
    auto first = seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));

    // Another object with the same path. It and the first one are both announced, so the manager
    // has to recognise the path, not the object.
    auto twin = SimHardwareDevice::create(sim_options("sim:a"));
    seam.bus->announce(twin);
    seam.bus->announce(first);
    // The list request is also the wait: no event would tell that the two plugs were handled.
    EXPECT_EQ(manager->devices().size(), 1u);
    EXPECT_EQ(events->of("arrival").size(), 1u);
    EXPECT_EQ(first->open_count(), 1u);
    EXPECT_EQ(twin->open_count(), 0u);
}

// The counterpart of the test before: a known path shields only hardware that is still connected.
// Once the kept one is disconnected, a plug at its path replaces it.
TEST_F(ConnectTest, ADeviceArrivingWhereTheKeptOneWasPulledOutTakesItsPlace) {
    auto first = seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:a", 1));

    // Pulled out, and its unplug is never heard; then a device arrives at
    // its path.
    first->disconnect();
    auto next = SimHardwareDevice::create(sim_options("sim:a"));
    // Made by hand and not through add_device, so its owner is set here.
    next->set_owner(std::static_pointer_cast<IHardwareBus>(seam.bus));
    seam.bus->announce(next);
    ASSERT_TRUE(events->wait_for("arrival sim:a", 2));
    // Arrivals and removals go into one list, because of() picks by a single prefix and would lose
    // their order relative to each other.
    std::vector<std::string> comings_and_goings;
    for (const auto& e : events->all())
        if (e.rfind("arrival ", 0) == 0 || e.rfind("removal ", 0) == 0)
            comings_and_goings.push_back(e);
    // The old device's removal is published before the new arrival, so subscribers never see two
    // devices at one path.
    EXPECT_EQ(comings_and_goings,
              (std::vector<std::string>{"arrival sim:a", "removal sim:a", "arrival sim:a"}));
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:a"});
    EXPECT_EQ(next->open_count(), 1u);
    auto device = events->last_device();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->connect());
    EXPECT_EQ(next->Producer<IIHardwareDevice::Read>::subscriber_count(), 1u);
}

TEST_F(ConnectTest, ResumeAndActivityListAgainAndPlugWhatWasMissed) {
    auto known = seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));

    // Present now, never announced: the listing after resume finds it.
    seam.bus->add_device(sim_options("sim:b"));
    // False is the change that makes the manager list again; true does nothing, as checked further
    // down.
    seam.bus->power_change(false);
    ASSERT_TRUE(events->wait_for("arrival sim:b", 1));

    seam.bus->add_device(sim_options("sim:c"));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(events->wait_for("arrival sim:c", 1));

    // Power on and activity off change nothing.
    seam.bus->add_device(sim_options("sim:d"));
    // Taken after both repeated listings, so the comparison below covers only the two calls that
    // must not list. sim:d is on the bus by then, yet the manager stays at 3 devices.
    const u32 listed = seam.bus->enumerate_count();
    seam.bus->power_change(true);
    ASSERT_TRUE(manager->set_active(false));
    EXPECT_EQ(manager->devices().size(), 3u);
    EXPECT_EQ(seam.bus->enumerate_count(), listed);
    EXPECT_EQ(known->open_count(), 1u);
    EXPECT_EQ(events->of("arrival").size(), 3u);
}

TEST_F(ConnectTest, SecondaryBusesAreAddedBesideThePlatformBus) {
    auto secondary = SimBus::create();
    secondary->add_device(sim_options("sim:second"));
    // Its first enumeration fails, which is why sim:second is missing from the list below. The
    // third bus is added after it to show that the failure does not stop the buses that follow.
    secondary->fail_enumerations(1);
    seam.bus->add_secondary(secondary);
    auto third = SimBus::create();
    third->add_device(sim_options("sim:third"));
    seam.bus->add_secondary(third);
    seam.bus->add_device(sim_options("sim:first"));

    EXPECT_EQ(paths_of(manager->devices()), (std::vector<std::string>{"sim:first", "sim:third"}));
    // The failed one is a bus of the manager all the same.
    events->listen_arrivals(manager);
    // A plug can only arrive if the manager subscribed to this bus in spite of its failed
    // enumeration.
    secondary->plug(sim_options("sim:late"));
    ASSERT_TRUE(events->wait_for("arrival sim:late", 1));
}

struct AcceptanceCase {
    const char* name;
    HardwareType type;
    u32 product_id;
    // The items switched on for the case. The test first turns off "Usb", which the fixture has
    // on, so an empty list means that none of the items used here is on.
    std::vector<ConfigItem> on;
    bool accepted;
    // Made a receiver bus rather than a plain device.
    bool receiver = false;
};

class AcceptanceTest : public ManagerTest, public ::testing::WithParamInterface<AcceptanceCase> {};

TEST_P(AcceptanceTest, ConfigurationItemsDecideWhichDevicesAreKept) {
    const AcceptanceCase& c = GetParam();
    ASSERT_TRUE(manager->config_set(ConfigItem::Usb, false));
    // Set before the list request, which starts the pass that applies them.
    for (ConfigItem item : c.on)
        ASSERT_TRUE(manager->config_set(item, true));
    auto hardware = seam.bus->add_device(sim_options("sim:x", c.product_id, c.type));

    const auto listed = manager->devices();
    EXPECT_EQ(listed.size(), c.accepted ? 1u : 0u);
    // Only the accepted are made into devices; a receiver bus only for a
    // USB device in the receiver table with "Meridan" on.
    if (c.accepted) {
        EXPECT_NE(std::dynamic_pointer_cast<Device>(listed.at(0)), nullptr);
        EXPECT_EQ(std::dynamic_pointer_cast<MeridanBus>(listed.at(0)) != nullptr, c.receiver);
    }
    // Holds for refused devices too: the hardware is opened first and the choice made afterwards.
    EXPECT_EQ(hardware->open_count(), 1u);
}

using CI = ConfigItem;
// With only "Meridan" on, USB ids 0xB200, 0xB201 and 0xB2FF are accepted, while 0xB012 and 0xB300
// are not; of these only 0xB201 becomes a receiver bus. Gatt and Accessory devices are kept with
// no item on. The name field becomes part of the test name, so it must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Items, AcceptanceTest,
    ::testing::Values(
        AcceptanceCase{"UsbWithUsb", HardwareType::USB, 0xB012, {CI::Usb}, true},
        AcceptanceCase{"UsbWithNothing", HardwareType::USB, 0xB012, {}, false},
        AcceptanceCase{"UsbWithMeridanOnly", HardwareType::USB, 0xB012, {CI::Meridan}, false},
        AcceptanceCase{"ReceiverWithUsbOnly", HardwareType::USB, 0xB201, {CI::Usb}, true},
        AcceptanceCase{
            "ReceiverWithMeridanOnly", HardwareType::USB, 0xB201, {CI::Meridan}, true, true},
        AcceptanceCase{"BlockEndWithMeridan", HardwareType::USB, 0xB2FF, {CI::Meridan}, true},
        AcceptanceCase{"BlockStartWithMeridan", HardwareType::USB, 0xB200, {CI::Meridan}, true},
        AcceptanceCase{"PastBlockWithMeridan", HardwareType::USB, 0xB300, {CI::Meridan}, false},
        AcceptanceCase{"PairedWithUsb", HardwareType::Meridan, 0x4001, {CI::Usb}, false},
        AcceptanceCase{"PairedWithMeridan", HardwareType::Meridan, 0x4001, {CI::Meridan}, true},
        // A paired device with a receiver's product id is no receiver.
        AcceptanceCase{
            "PairedWithAReceiverIdWithMeridan", HardwareType::Meridan, 0xB201, {CI::Meridan}, true},
        AcceptanceCase{"BluetoothWithUsb", HardwareType::Bluetooth, 0xB012, {CI::Usb}, false},
        AcceptanceCase{
            "BluetoothWithBluetooth", HardwareType::Bluetooth, 0xB012, {CI::Bluetooth}, true},
        AcceptanceCase{"BleWithUsb", HardwareType::BLE, 0xB012, {CI::Usb}, false},
        AcceptanceCase{"BleWithBle", HardwareType::BLE, 0xB012, {CI::Ble}, true},
        AcceptanceCase{"GattAlways", HardwareType::Gatt, 0xB012, {}, true},
        AcceptanceCase{"AccessoryAlways", HardwareType::Accessory, 0xB012, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnic::test
