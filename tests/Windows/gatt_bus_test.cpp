// The Win32 GATT bus as the Win32 HID bus makes it, over the substitute
// table: which configuration makes it, what it lists, the broadcasts it
// turns into plug and unplug, presence, and a device found on arrival that a
// protocol device drives end to end.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <memory>
#include <string>
#include <vector>

#include "Windows/gatt_fixture.h"
#include "async/error_record.h"
#include "device/device.h"
#include "manager/manager_fixture.h"
#include "manager/platform_bus.h"
#include "support/sim_device_manager.h"

namespace tarnic::test {
namespace {

TEST(GattBusChoice, IsMadeWhenBleOrBleMonitorIsOn) {
    struct Case {
        bool ble;
        bool monitor;
        std::size_t buses;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
    // The simulated system is shared by the rows, but manager and bus are new for each, because
    // the items are read when the Bluetooth buses are made. With both items on there is still one
    // GATT bus, not two.
    auto system = SimWin32System::create();
    for (const auto& c : cases) {
        auto manager = TestDeviceManager::create(10);
        ASSERT_TRUE(manager->config_set(ConfigItem::Ble, c.ble));
        ASSERT_TRUE(manager->config_set(ConfigItem::BleMonitor, c.monitor));
        auto win32 = SimWin32Bus::create(system, manager);
        win32->create_bluetooth_buses();
        auto secondary = win32->secondary_buses();
        ASSERT_EQ(secondary.size(), c.buses);
        // The row with both items off has an empty list, so there is no element to look at.
        if (c.buses) {
            EXPECT_NE(std::dynamic_pointer_cast<GattBus>(secondary[0]), nullptr);
        }
    }
}

TEST(GattBusAlone, AnswersNothingOnceTheWin32BusHasGone) {
    auto system = SimWin32System::create();
    auto manager = TestDeviceManager::create(10);
    auto win32 = SimWin32Bus::create(system, manager);
    auto bus = std::make_shared<GattBus>(win32);
    // The GATT bus does not keep the HID bus alive. With it gone, an empty device list comes with
    // ShuttingDown, which sets it apart from a list that is merely empty and leaves Success.
    win32.reset();
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_FALSE(bus->start());
    // Nothing to announce it with.
    EXPECT_FALSE(bus->has_path("\\\\?\\gone"));

    // The interface exists in the simulated system, so the failure to open comes from the missing
    // HID bus and not from a missing device.
    const SimHidSetup setup = SimWin32System::gatt_interface(0xB012);
    system->add_gatt(setup, SimGattSetup::protocol(gatt_second_form()));
    auto device = std::make_shared<GattDevice>(bus, std::weak_ptr<Win32Bus>(), system,
                                               to_utf8_lower(setup.path.c_str()));
    EXPECT_FALSE(device->open());
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_EQ(system->open_handles(), 0u);
}

class GattBusTest : public GattTest {
protected:
    void start() {
        events.attach(win32);
        // The bus's own listener: subscribing starts it.
        bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&gatt_events, immediate_executor());
    }
    void TearDown() override {
        // This also runs after tests that did not call start(), so both undo steps must accept a
        // listener that was not attached. They come before the base class's TearDown, while the
        // bus is still there to unsubscribe from.
        bus->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(&gatt_events);
        events.detach();
        GattTest::TearDown();
    }

    // Two listeners keep the HID bus's events apart from the GATT bus's, so an expectation on one
    // is not disturbed by the other.
    BusEvents events;
    BusEvents gatt_events;
};

TEST_F(GattBusTest, ListsTheProtocolInterfacesThatOpen) {
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);

    add(gatt_second_form(), 1);
    // The path is kept before the second interface is added, so the comparison below stands for
    // the first one.
    const std::string good = library_path();
    SimGattSetup without = SimGattSetup::protocol(gatt_second_form());
    // Taking one service away leaves an interface that is present in the system but does not
    // qualify. Of the three interfaces added in this test, one is listed.
    without.services.pop_back();
    add(without, 2);
    // A HID interface of the same device is not the bus's.
    system->add(SimHidSetup::long_collection(0xB012, 3));

    auto listed = bus->devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->path(), good);
    EXPECT_EQ(listed[0]->hardware_type(), HardwareType::Gatt);
    EXPECT_EQ(listed[0]->product_id(), 0xB012u);
    EXPECT_EQ(listed[0]->owner().lock(), bus);
    EXPECT_EQ(system->open_handles(), 0u) << "each device is closed again";
}

TEST_F(GattBusTest, StartingRegistersForTheProtocolInterfacesOnTheWindow) {
    start();
    // This is counted and not just noted as found, so a second registration for the same class
    // would fail the test with 2.
    std::size_t found = 0;
    for (const auto& n : system->registrations()) {
        if (n.active && n.device_type == DBT_DEVTYP_DEVICEINTERFACE &&
            IsEqualGUID(n.interface_class, gatt_protocol_service())) {
            EXPECT_EQ(n.recipient, win32->window());
            ++found;
        }
    }
    EXPECT_EQ(found, 1u);
}

TEST_F(GattBusTest, BroadcastsOfTheProtocolServiceArePlugAndUnplug) {
    start();
    const std::wstring path = SimWin32System::gatt_interface(0xB012).path;
    // The broadcast carries the path as the system spells it, while the events report it in lower
    // case.
    const std::string lower = to_utf8_lower(path.c_str());
    // Arrival and a vetoed removal both give a plug; query, pending and complete each give an
    // unplug. The last four rows must give nothing: an unrelated event, another interface class, a
    // handle record and a message with no record.
    struct Case {
        UINT event;
        std::vector<BYTE> record;
        std::vector<std::string> expected;
    } cases[] = {
        {DBT_DEVICEARRIVAL, interface_broadcast(path, gatt_protocol_service()), {"plug " + lower}},
        {DBT_DEVICEQUERYREMOVEFAILED,
         interface_broadcast(path, gatt_protocol_service()),
         {"plug " + lower}},
        {DBT_DEVICEQUERYREMOVE,
         interface_broadcast(path, gatt_protocol_service()),
         {"unplug " + lower}},
        {DBT_DEVICEREMOVEPENDING,
         interface_broadcast(path, gatt_protocol_service()),
         {"unplug " + lower}},
        {DBT_DEVICEREMOVECOMPLETE,
         interface_broadcast(path, gatt_protocol_service()),
         {"unplug " + lower}},
        {DBT_DEVNODES_CHANGED, interface_broadcast(path, gatt_protocol_service()), {}},
        {DBT_DEVICEARRIVAL, interface_broadcast(path, hid_class()), {}},
        {DBT_DEVICEARRIVAL, handle_broadcast(nullptr, nullptr), {}},
        {DBT_DEVICEARRIVAL, {}, {}},
    };
    for (const auto& c : cases) {
        gatt_events.clear();
        // No interface was added to the system for this path, so the events come from the message
        // alone. They are read with no drain in between, so the bus has to publish while it
        // handles the message.
        send_device_change(win32->window(), c.event, c.record);
        EXPECT_EQ(gatt_events.events(), c.expected) << c.event;
    }
}

TEST_F(GattBusTest, AGonePathIsUnpluggedWhenAskedForPresence) {
    start();
    add();
    const std::string path = library_path();
    EXPECT_TRUE(bus->has_path(path));
    EXPECT_TRUE(gatt_events.events().empty());
    // The interface vanishes without a broadcast. The presence check itself has to notice and
    // announce the unplug, whereas the check above, on a present path, announced nothing.
    system->find(path)->unplug();
    EXPECT_FALSE(bus->has_path(path));
    EXPECT_EQ(gatt_events.events(), (std::vector<std::string>{"unplug " + path}));
}

TEST_F(GattBusTest, AnArrivingDeviceAnswersAProtocolDevice) {
    start();
    auto sim = add(gatt_second_form(), 0, true);
    send_device_change(win32->window(), DBT_DEVICEARRIVAL,
                       interface_broadcast(last_path, gatt_protocol_service()));
    auto hardware = gatt_events.last_device();
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(hardware->path(), library_path());

    // Feature discovery runs over characteristic values and notifications.
    auto device = manager->make_device(hardware);
    ASSERT_NE(device, nullptr) << last_error_text();
    EXPECT_EQ(device->feature_count_async().get(), 4u);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(sim->writes().empty());
    for (const auto& w : sim->writes())
        EXPECT_EQ(w.flags, gatt::BLUETOOTH_GATT_FLAG_WRITE_WITHOUT_RESPONSE);
    // There is one entry although discovery sends several writes: the descriptor is set once for
    // the open device and not again for each request.
    EXPECT_EQ(sim->descriptor_writes(), (std::vector<bool>{true}));

    manager->remove_device(device);
    device.reset();
    hardware.reset();
    // The listener can hand out the last device, so its log is cleared along with the other
    // references before teardown looks for leftovers.
    gatt_events.clear();
}

// The manager adds the GATT bus beside the Win32 HID bus and serves its
// devices like any other.
TEST(GattBusManager, ADeviceArrivesAnswersAndLeavesThroughTheManager) {
    auto system = SimWin32System::create();
    // The factory may run on another thread than the test's, so both sides take this lock to reach
    // the pointer.
    std::mutex mutex;
    // A weak pointer, so that the test does not keep the bus alive and can check at the end that
    // it went.
    std::weak_ptr<SimWin32Bus> current;
    // The factory is a global setting and this one refers to local variables, so the previous one
    // is kept and put back before the test ends.
    auto previous = set_platform_bus_factory([&](std::shared_ptr<DeviceManager> m) {
        auto made = SimWin32Bus::create(system, m);
        made->create_bluetooth_buses();
        std::lock_guard<std::mutex> lock(mutex);
        current = made;
        return std::static_pointer_cast<IHardwareBus>(made);
    });
    auto current_bus = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return current.lock();
    };
    auto manager = SimDeviceManager::create();
    auto events = std::make_shared<ManagerEvents>();
    events->listen(manager);
    // The item has to be on before the manager makes its bus, because the factory creates the
    // Bluetooth buses at once and they are chosen from the configuration at that moment.
    ASSERT_TRUE(manager->config_set(ConfigItem::Ble, true));
    events->listen_arrivals(manager);
    EXPECT_TRUE(manager->devices().empty());
    const HWND window = current_bus()->window();
    ASSERT_NE(window, nullptr);

    SimGattSetup setup = SimGattSetup::protocol(gatt_second_form());
    // The simulated firmware is what answers the protocol requests, such as the feature count read
    // below.
    setup.firmware = std::make_shared<SimFirmware>();
    const SimHidSetup interface_setup = SimWin32System::gatt_interface(0xB012);
    auto sim = system->add_gatt(interface_setup, setup);
    const std::string path = to_utf8_lower(interface_setup.path.c_str());
    send_device_change(window, DBT_DEVICEARRIVAL,
                       interface_broadcast(interface_setup.path, gatt_protocol_service()));
    // The manager announces the device from its own work, so the test waits for the event before
    // it reads the device list.
    ASSERT_TRUE(events->wait_for("arrival " + path, 1));
    const DeviceList devices = manager->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->feature_count_async().get(), 4u);
    EXPECT_FALSE(sim->writes().empty());

    // The interface is taken out of the system before the message is sent, so the removal is
    // handled with the path already gone.
    system->find(path)->unplug();
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE,
                       interface_broadcast(interface_setup.path, gatt_protocol_service()));
    ASSERT_TRUE(events->wait_for("removal " + path, 1));
    EXPECT_TRUE(manager->devices().empty());

    release(manager);
    set_platform_bus_factory(std::move(previous));
    // The last reference may be dropped on another thread shortly after the manager is released,
    // hence a wait and not a single check. The leftovers are checked only after that.
    EXPECT_TRUE(eventually([&] { return current_bus() == nullptr; })) << "bus left over";
    expect_table_released(*system);
    EXPECT_EQ(system->active_gatt_registrations(), 0u);
}

} // namespace
} // namespace tarnic::test
