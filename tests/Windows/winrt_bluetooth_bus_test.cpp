// The Bluetooth LE bus over the Windows Runtime: watchers, radio, arrival and
// removal, and its place beside the Win32 HID bus.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Windows/winrt_bluetooth_fixture.h"

namespace tarnic::test {
namespace {

constexpr ConfigItem kScanningItem = static_cast<ConfigItem>(4);
constexpr ConfigItem kWinRTItem = static_cast<ConfigItem>(13);

TEST_F(WinRTBluetoothTest, WatcherReportPlugsAnOpenedMakerDevice) {
    make_bus();
    maker_device_reported();
    report_on_start();

    const auto devices = bus->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(log.events(), std::vector<std::string>{std::string("plug ") + kAddressText});
    auto device = devices[0];
    EXPECT_EQ(device->path(), kAddressText);
    EXPECT_EQ(device->hardware_type(), HardwareType::BLE);
    EXPECT_EQ(device->product_id(), kProductId);
    EXPECT_EQ(device->name(), "Quill Pad");
    EXPECT_TRUE(device->is_connected());
    EXPECT_EQ(device->owner().lock(), bus);
    // Both watchers ask for the same three properties, through the
    // library's own string vector.
    const std::vector<std::wstring> names{L"System.Devices.Aep.DeviceAddress",
                                          L"System.Devices.Aep.IsConnected",
                                          L"System.Devices.Aep.IsPaired"};
    EXPECT_EQ(world->le_watcher()->property_names, names);
    EXPECT_EQ(world->classic_watcher()->property_names, names);
}

TEST_F(WinRTBluetoothTest, DevicesWaitsOnlyForTheClassicWatcherWithoutBle) {
    make_bus(false);
    EXPECT_EQ(world->le_watcher(), nullptr);
    report_on_start();
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(world->classic_watcher()->starts(), 1);
}

TEST_F(WinRTBluetoothTest, ReportsOfOneAddressKeyItAlikeSoItCanLeave) {
    make_bus();
    maker_device_reported();
    // No address property: the id's last 17 characters are the key, for the
    // arrival and for the removal alike.
    report_on_start({std::nullopt, true, false});
    ASSERT_EQ(bus->devices().size(), 1u);
    world->le_watcher()->removed(kLeId, {});
    EXPECT_EQ(log.events(), (std::vector<std::string>{std::string("plug ") + kAddressText,
                                                      std::string("unplug ") + kAddressText}));
    EXPECT_TRUE(bus->devices().empty());
    // A removal of an address not on the bus publishes nothing.
    world->le_watcher()->removed(kLeId, {kAddressWide, std::nullopt, std::nullopt});
    EXPECT_EQ(log.events().size(), 2u);
}

TEST_F(WinRTBluetoothTest, PropertiesWithoutValueCountAsAbsent) {
    make_bus();
    maker_device_reported();
    // The watcher reports each property it was asked for, none with a value:
    // the id gives the key, the device object the connection.
    report_on_start({std::nullopt, std::nullopt, std::nullopt});
    ASSERT_EQ(bus->devices().size(), 1u);
    world->le_watcher()->updated(kLeId, {});
    EXPECT_EQ(bus->devices().size(), 1u);
    world->le_watcher()->removed(kLeId, {});
    EXPECT_EQ(log.events(), (std::vector<std::string>{std::string("plug ") + kAddressText,
                                                      std::string("unplug ") + kAddressText}));
}

TEST_F(WinRTBluetoothTest, AddressWithoutDeviceObjectIsDropped) {
    make_bus();
    // No device at the address yet: FromBluetoothAddressAsync gives null.
    report_on_start();
    EXPECT_TRUE(bus->devices().empty());
    world->advertisement_watcher()->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
    EXPECT_TRUE(log.events().empty());
    // Once there is one, its next report plugs it.
    maker_device_reported();
    world->le_watcher()->updated(kLeId, {kAddressWide, true, true});
    EXPECT_EQ(log.events(), std::vector<std::string>{std::string("plug ") + kAddressText});
}

TEST_F(WinRTBluetoothTest, UpdateFindingTheDeviceNeitherConnectedNorPairedUnplugsIt) {
    make_bus();
    auto sub = maker_device_reported();
    report_on_start({kAddressWide, true, false});
    ASSERT_EQ(bus->devices().size(), 1u);
    // Paired: it stays on the bus though disconnected.
    sub->set_connected(false);
    world->le_watcher()->updated(kLeId, {kAddressWide, false, true});
    EXPECT_EQ(bus->devices().size(), 1u);
    world->le_watcher()->updated(kLeId, {kAddressWide, false, false});
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(log.events().back(), std::string("unplug ") + kAddressText);
}

// A removal that comes while an addition of its address still opens the
// device wins: the addition publishes nothing, and a later report starts over.
TEST_F(WinRTBluetoothTest, RemovalWhileAnAdditionOpensItsDeviceWins) {
    struct Case {
        const char* what;
        void (*report)(SubBluetooth&);
    } cases[] = {
        {"watcher report",
         [](SubBluetooth& w) {
             w.le_watcher()->added(kLeId, L"Quill Pad", {kAddressWide, true, true});
         }},
        {"advertisement",
         [](SubBluetooth& w) {
             w.advertisement_watcher()->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_world();
        make_bus();
        complete_on_start();
        {
            PlugLog plugs;
            plugs.attach(bus);
            auto sub = maker_device_reported();
            EXPECT_TRUE(bus->devices().empty());

            CallHold hold;
            sub->on_services_listing = hold.hook();
            std::thread adding([&] { c.report(*world); });
            EXPECT_TRUE(hold.arrived(1));
            world->le_watcher()->removed(kLeId, {kAddressWide, std::nullopt, std::nullopt});
            hold.release(1);
            adding.join();
            EXPECT_TRUE(plugs.events().empty());
            EXPECT_TRUE(bus->devices().empty());

            c.report(*world);
            EXPECT_EQ(plugs.events(),
                      std::vector<std::string>{std::string("plug ") + kAddressText});
        }
        log.detach();
        bus.reset();
        world.reset();
    }
}

// Two reports of one address open their devices at once. The later one's
// discovery reads no serial number, and the earlier one has put the device on
// the bus meanwhile: the later report's state still counts.
TEST_F(WinRTBluetoothTest, ReportThatOpenedBesideAnArrivalStillDecides) {
    make_bus();
    complete_on_start();
    auto sub = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId);
    EXPECT_TRUE(bus->devices().empty());

    CallHold hold(2);
    sub->on_services_listing = hold.hook();
    auto le = world->le_watcher();
    std::thread paired([&] { le->added(kLeId, L"Quill Pad", {kAddressWide, false, true}); });
    EXPECT_TRUE(hold.arrived(1));
    std::thread unpaired([&] { le->updated(kLeId, {kAddressWide, false, false}); });
    EXPECT_TRUE(hold.arrived(2));
    hold.release(1);
    paired.join();
    EXPECT_EQ(bus->devices().size(), 1u);
    sub->services[0]->characteristics[0]->read_status = GattCommunicationStatus::Unreachable;
    hold.release(2);
    unpaired.join();
    // Neither connected nor paired any more: it leaves.
    EXPECT_EQ(log.events(), (std::vector<std::string>{std::string("plug ") + kAddressText,
                                                      std::string("unplug ") + kAddressText}));
    EXPECT_TRUE(bus->devices().empty());
}

TEST_F(WinRTBluetoothTest, DevicesWithoutSerialNumberStayOff) {
    make_bus();
    auto sub = maker_device_reported();
    sub->services[0]->characteristics[0]->value = std::vector<Byte>{};
    report_on_start();
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_TRUE(log.events().empty());
}

TEST_F(WinRTBluetoothTest, AdvertisementOfAMakerServicePlugsOnce) {
    manager->config_set(kScanningItem, true);
    make_bus();
    // Connected: a device neither connected nor paired is not announced.
    world->add_maker_device(kAddress, L"", {'S', 'N'}, kProductId)->set_connected(true);
    // No report completes the enumeration: the stopped watchers end it.
    auto stop_on_start = [](SubDeviceWatcher& w) { w.set_status(DeviceWatcherStatus::Stopped); };
    world->le_watcher()->on_start = stop_on_start;
    world->classic_watcher()->on_start = stop_on_start;
    EXPECT_TRUE(bus->devices().empty());
    auto adverts = world->advertisement_watcher();
    ASSERT_TRUE(adverts->running());
    EXPECT_EQ(adverts->mode(), BluetoothLEScanningMode::Active);

    // Another maker's service, and a matching one without a name: nothing.
    const GUID other = {0x1812, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    adverts->advertise(kAddress, L"Quill Pad", {other});
    adverts->advertise(kAddress + 1, L"", {kSubSecondService});
    EXPECT_TRUE(log.events().empty());
    adverts->advertise(kAddress, L"Quill Pad", {other, kSubSecondService});
    adverts->advertise(kAddress, L"Quill Pad", {kSubSecondService});
    EXPECT_EQ(log.events(), std::vector<std::string>{std::string("plug ") + kAddressText});

    // The item turned off while the radio is on stops the scan.
    manager->config_set(kScanningItem, false);
    EXPECT_TRUE(eventually([&] { return !adverts->running(); }));
    EXPECT_EQ(bus->devices().size(), 1u);
}

TEST_F(WinRTBluetoothTest, RadioOffFirstThenOnStartsTheWatchers) {
    manager->config_set(kScanningItem, true);
    make_world(RadioState::Off);
    make_bus();
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(world->le_watcher()->starts(), 0);
    EXPECT_FALSE(world->advertisement_watcher()->running());
    // The radio's handler is registered once, however often devices asks.
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(world->radio()->handler_count(), 1u);

    world->radio()->switch_to(RadioState::On);
    EXPECT_TRUE(eventually([&] { return world->advertisement_watcher()->running(); }));
    EXPECT_EQ(world->le_watcher()->starts(), 1);
    EXPECT_EQ(world->classic_watcher()->starts(), 1);

    world->radio()->switch_to(RadioState::Off);
    EXPECT_TRUE(eventually([&] {
        return world->le_watcher()->status() == DeviceWatcherStatus::Stopped &&
               world->classic_watcher()->status() == DeviceWatcherStatus::Stopped;
    }));
    EXPECT_TRUE(world->advertisement_watcher()->running());
}

// Radio reports act in the order they came: a quick switch leaves the device
// watchers as the last report says, though the first report's reader is held
// with the state it read until the second report came.
TEST_F(WinRTBluetoothTest, QuickRadioSwitchEndsAsTheLastReportSays) {
    struct Case {
        const char* what;
        RadioState first;
        RadioState last; // also the state before the switch
        int starts;      // of each watcher, at the end
        bool running;
    } cases[] = {
        {"off and on", RadioState::Off, RadioState::On, 2, true},
        {"on and off", RadioState::On, RadioState::Off, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_world(c.last);
        make_bus();
        complete_on_start();
        EXPECT_TRUE(bus->devices().empty());
        auto radio = world->radio();
        auto watchers = {world->le_watcher(), world->classic_watcher()};
        // No enumeration that ends after a stop.
        for (const auto& w : watchers)
            w->on_start = nullptr;
        {
            CallHold hold;
            radio->on_state_read = hold.hook();
            std::thread first([&] { radio->switch_to(c.first); });
            EXPECT_TRUE(hold.arrived(1));
            radio->switch_to(c.last);
            hold.release(1);
            first.join();
        }
        for (const auto& w : watchers) {
            EXPECT_TRUE(eventually([&] {
                return w->starts() == c.starts &&
                       (w->status() != DeviceWatcherStatus::Stopped) == c.running;
            }));
        }
        log.detach();
        bus.reset();
        world.reset();
    }
}

// Every way the radio chain can fail ends the wait of devices().
TEST_F(WinRTBluetoothTest, FailingRadioChainEndsTheWait) {
    struct Case {
        const char* what;
        void (*set)(SubBluetooth&);
    } cases[] = {
        {"access denied", [](SubBluetooth& w) { w.access = RadioAccessStatus::DeniedByUser; }},
        {"access GetResults fails", [](SubBluetooth& w) { w.access_fault.fail_results = E_FAIL; }},
        {"access takes no handler",
         [](SubBluetooth& w) { w.access_fault.refuse_handler = E_ACCESSDENIED; }},
        {"access canceled", [](SubBluetooth& w) { w.access_fault.canceled = true; }},
        {"radio list GetResults fails",
         [](SubBluetooth& w) { w.radios_fault.fail_results = E_FAIL; }},
        {"radio list takes no handler",
         [](SubBluetooth& w) { w.radios_fault.refuse_handler = E_OUTOFMEMORY; }},
        {"no Bluetooth radio", [](SubBluetooth& w) { w.radios.resize(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_world();
        c.set(*world);
        make_bus();
        EXPECT_TRUE(bus->devices().empty());
        EXPECT_EQ(world->le_watcher()->starts(), 0);
        log.detach();
        bus.reset();
        world.reset();
    }
}

TEST_F(WinRTBluetoothTest, AbortedWatcherEndsTheWait) {
    make_bus();
    world->le_watcher()->on_start = [](SubDeviceWatcher& w) {
        w.set_status(DeviceWatcherStatus::Aborted);
    };
    world->classic_watcher()->on_start = [w = world.get()](SubDeviceWatcher& watcher) {
        ComPtr<SubDeviceWatcher> self(&watcher);
        w->post([self] { self->enumeration_completed(); });
    };
    EXPECT_TRUE(bus->devices().empty());
}

TEST_F(WinRTBluetoothTest, StopWhileEventsArriveLeavesNothingRegistered) {
    manager->config_set(kScanningItem, true);
    make_bus();
    auto sub = maker_device_reported();
    report_on_start();
    ASSERT_EQ(bus->devices().size(), 1u);
    auto le = world->le_watcher();
    auto adverts = world->advertisement_watcher();
    std::atomic<bool> go{true};
    std::thread reports([&] {
        for (int i = 0; go && i < 2000; ++i) {
            // The bus asks the device itself whether it is connected: the
            // report alone unplugs nothing.
            const bool connected = i % 2 == 0;
            sub->set_connected(connected);
            le->updated(kLeId, {kAddressWide, connected, false});
            adverts->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
        }
    });
    EXPECT_TRUE(eventually([&] { return log.events().size() >= 3; }));
    bus->stop();
    const auto seen = log.events().size();
    go = false;
    reports.join();
    EXPECT_EQ(le->handler_count(), 0u);
    EXPECT_EQ(world->classic_watcher()->handler_count(), 0u);
    EXPECT_EQ(adverts->handler_count(), 0u);
    EXPECT_EQ(world->radio()->handler_count(), 0u);
    EXPECT_FALSE(adverts->running());
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(log.events().size(), seen);
}

TEST_F(WinRTBluetoothTest, Win32BusWithItems13AndGattkxHasOnlyTheWindowsRuntimeBus) {
    make_world();
    manager->config_set(ConfigItem::Gattkx, true);
    manager->config_set(kWinRTItem, true);
    auto platform = Win32Bus::create(manager);
    EXPECT_TRUE(platform->bluetooth_buses().empty());
    auto secondary = platform->secondary_buses();
    ASSERT_EQ(secondary.size(), 1u);
    auto winrt_bus = std::dynamic_pointer_cast<WinRTBluetoothBus>(secondary[0]);
    ASSERT_NE(winrt_bus, nullptr);
    // "Ble" is off: only the classic watcher is made.
    EXPECT_EQ(world->le_watcher(), nullptr);
    auto le = world->classic_watcher();
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(le->handler_count(), 4u);
    secondary.clear();
    winrt_bus.reset();
    // The platform bus stops it when it goes.
    platform.reset();
    EXPECT_EQ(le->handler_count(), 0u);
}

} // namespace
} // namespace tarnic::test
