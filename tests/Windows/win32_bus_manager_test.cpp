// The Windows build's manager over the Win32 HID bus over the substitute
// table: a device plugged through the bus's window arrives as a protocol
// device, answers, and leaves on removal, whether the window or its own read
// thread notices first.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/win32_bus.h"
#include "Windows/win32_device_fixture.h"
#include "manager/manager_fixture.h"
#include "manager/platform_bus.h"
#include "support/job_probe.h"
#include "support/sim_device_manager.h"
#include "support/sim_win32_bus.h"
#include "support/sim_win32_system.h"

namespace tarnic::test {
namespace {

// Every manager's platform bus is a Win32 HID bus over one table.
// A device whose one collection carries every report kind: the combining
// bus passes it through as it is.
SimHidSetup whole_device(u16 product_id, unsigned serial = 0) {
    // The serial goes into the setup together with the product id, so a test that needs a second
    // interface passes another serial instead of reusing the first one's identity.
    SimHidSetup setup = SimHidSetup::long_collection(product_id, serial);
    setup.usage_page = 0xFF43;
    setup.usage = 0x0202;
    return setup;
}

class Win32BusManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory has to be in place before SimDeviceManager::create(), so that the bus the
        // manager gets works on this fixture's table. It captures this, which is why TearDown puts
        // the previous factory back before the fixture goes.
        previous = set_platform_bus_factory([this](std::shared_ptr<DeviceManager> m) {
            auto made = SimWin32Bus::create(system, m);
            std::lock_guard<std::mutex> lock(mutex);
            bus = made;
            return std::static_pointer_cast<IHardwareBus>(made);
        });
        manager = SimDeviceManager::create();
        events->listen(manager);
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
        events->listen_arrivals(manager);
        EXPECT_TRUE(manager->devices().empty());
        // current_bus() is null until the factory has run, so this line stands behind the Usb
        // switch and the first devices() call; earlier it could dereference null.
        window = current_bus()->window();
        ASSERT_NE(window, nullptr);
    }
    // The order matters: the manager goes first, then the factory that points into this fixture,
    // and only when the weak pointer reads null is the table checked. Checking it while the bus
    // still lives would count handles and registrations that are about to be released.
    void TearDown() override {
        release(manager);
        set_platform_bus_factory(std::move(previous));
        EXPECT_TRUE(eventually([&] { return current_bus() == nullptr; })) << "bus left over";
        expect_table_released(*system);
    }

    // Locks the weak pointer, so the caller owns the bus for as long as it keeps the result. The
    // tests use it within one expression; a copy held longer would keep the bus alive and make the
    // wait in TearDown fail.
    std::shared_ptr<SimWin32Bus> current_bus() {
        std::lock_guard<std::mutex> lock(mutex);
        return bus.lock();
    }
    // The interface is in the table before its arrival is broadcast, so the bus can find it when
    // it handles the message. The manager's own arrival event may come later, and callers wait for
    // it with wait_for.
    std::shared_ptr<SimHidInterface> plug() {
        SimHidSetup setup = whole_device(0xB012);
        setup.firmware = std::make_shared<SimFirmware>();
        auto i = system->add(setup);
        send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(setup.path));
        return i;
    }

    std::shared_ptr<SimWin32System> system = SimWin32System::create();
    std::shared_ptr<ManagerEvents> events = std::make_shared<ManagerEvents>();
    std::shared_ptr<SimDeviceManager> manager;
    HWND window = nullptr;

private:
    PlatformBusFactory previous;
    std::mutex mutex;
    std::weak_ptr<SimWin32Bus> bus;
};

// Two requests prove that the device is served: the count the library works out and a raw request
// whose reply is compared byte by byte. The numbers differ by one, 4 from feature_count_async()
// and 3 in the raw reply. A failed ASSERT here leaves this helper only, and the calling test runs
// on.
void expect_answers(const std::shared_ptr<IDevice>& device) {
    // Feature discovery, then the feature set's GetCount by hand.
    EXPECT_EQ(device->feature_count_async().get(), 4u);
    // Only the low four bits are kept, so a software id of 0x1A gives 0x0A and the upper half of
    // the byte stays zero. The reply must carry the same byte back.
    const Byte swid = static_cast<Byte>(device->software_id() & 0x0F);
    const std::vector<Byte> get_count{0x10, 0xFF, 0x01, swid, 0x00, 0x00, 0x00};
    const std::vector<Byte> reply = device->send_request_async(get_count, 0, {}, {}, 0, 0).get();
    // Guards the begin() + 5 below, which would run past the end of a shorter reply. Bytes after
    // the fifth are not compared.
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(std::vector<Byte>(reply.begin(), reply.begin() + 5),
              (std::vector<Byte>{0x11, 0xFF, 0x01, swid, 0x03}));
}

TEST_F(Win32BusManagerTest, ADevicePluggedThroughTheWindowArrivesAnswersAndLeavesOnRemoval) {
    auto i = plug();
    ASSERT_TRUE(events->wait_for("arrival " + i->library_path(), 1));
    const DeviceList devices = manager->devices();
    ASSERT_EQ(devices.size(), 1u);
    expect_answers(devices[0]);
    EXPECT_GE(i->written().size(), 2u);

    i->unplug();
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, interface_broadcast(i->setup().path));
    ASSERT_TRUE(events->wait_for("removal " + i->library_path(), 1));
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_EQ(events->of("arrival").size(), 1u);
}

TEST_F(Win32BusManagerTest, ADeviceWhoseReadsBreakLeavesBeforeTheWindowHearsOfIt) {
    auto i = plug();
    ASSERT_TRUE(events->wait_for("arrival " + i->library_path(), 1));
    // Its reads run once it has been asked something.
    expect_answers(manager->devices().at(0));
    // No broadcast is sent here, so the removal awaited next can only come from the device's own
    // reader.
    i->unplug();
    ASSERT_TRUE(events->wait_for("removal " + i->library_path(), 1));
    EXPECT_TRUE(manager->devices().empty());
    // The window's removal comes late and changes nothing.
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, interface_broadcast(i->setup().path));
    manager->devices();
    EXPECT_EQ(events->of("removal").size(), 1u);

    // Back again: a new arrival, served as before.
    i->plug();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    ASSERT_TRUE(events->wait_for("arrival " + i->library_path(), 2));
    const DeviceList devices = manager->devices();
    ASSERT_EQ(devices.size(), 1u);
    expect_answers(devices[0]);
}

TEST_F(Win32BusManagerTest, ADeviceWhoseHandleBreaksLeavesOnItsRemovalAndComesBackOnItsArrival) {
    auto i = plug();
    ASSERT_TRUE(events->wait_for("arrival " + i->library_path(), 1));
    expect_answers(manager->devices().at(0));
    // Its handle breaks: every read fails at once, and never with 1167.
    i->fail_reads(ERROR_GEN_FAILURE);
    // A report ends the read that is pending, which lets the failure set above take effect. Two
    // failed reads show that the reader went on after the first one, so the removal below meets a
    // reader that is still failing.
    std::vector<Byte> event(20, 0);
    event[0] = 0x11;
    event[1] = 0xFF;
    event[2] = 0x07;
    ASSERT_EQ(i->send(event), 1u);
    ASSERT_TRUE(eventually([&] { return i->failed_reads() >= 2; }));
    i->unplug();
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, interface_broadcast(i->setup().path));
    ASSERT_TRUE(events->wait_for("removal " + i->library_path(), 1)) << "the worker hangs in close";
    EXPECT_TRUE(manager->devices().empty());

    // Cleared before the device comes back; otherwise the reads on its new handle would fail as
    // well and the request below would get no reply.
    i->fail_reads(0);
    i->plug();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    ASSERT_TRUE(events->wait_for("arrival " + i->library_path(), 2));
    const DeviceList devices = manager->devices();
    ASSERT_EQ(devices.size(), 1u);
    expect_answers(devices[0]);
}

TEST_F(Win32BusManagerTest, ADeviceAnnouncedTwiceLeavesWhenPulledAndAnswersWhenBack) {
    struct Case {
        const char* name;
        // Present as the manager starts, so that its first pass lists it
        // before its arrival broadcast is handled.
        bool present_at_start;
    };
    const Case cases[] = {{"listed, then its arrival broadcast", true},
                          {"its arrival broadcast twice", false}};
    // Incremented before use, so the rows get serials 11 and 12 and the second row does not meet
    // the interface the first one left in the table.
    unsigned serial = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager from the last round, or from SetUp, has to go before the interface is added,
        // or it could find the device itself. A new ManagerEvents starts the arrival and removal
        // counts at zero for this row.
        release(manager);
        events = std::make_shared<ManagerEvents>();
        SimHidSetup setup = whole_device(0xB016, ++serial);
        setup.firmware = std::make_shared<SimFirmware>();
        std::shared_ptr<SimHidInterface> i;
        if (c.present_at_start) i = system->add(setup);
        manager = SimDeviceManager::create();
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
        events->listen_arrivals(manager);
        manager->devices();
        window = current_bus()->window();
        if (!c.present_at_start) {
            i = system->add(setup);
            send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(setup.path));
        }
        const std::string path = i->library_path();
        ASSERT_TRUE(events->wait_for("arrival " + path, 1));
        send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(setup.path));
        expect_answers(manager->devices().at(0));

        // Pulled out, and only its reader notices.
        i->unplug();
        ASSERT_TRUE(events->wait_for("removal " + path, 1)) << "a pulled device stays listed";
        EXPECT_TRUE(manager->devices().empty());

        // Back: it arrives and answers again.
        i->plug();
        send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(setup.path));
        ASSERT_TRUE(events->wait_for("arrival " + path, 2));
        const DeviceList devices = manager->devices();
        ASSERT_EQ(devices.size(), 1u);
        expect_answers(devices[0]);
        // Left unplugged, so that the next row's manager starts without it; a device still present
        // would break at(0) and the check for an empty list.
        i->unplug();
    }
}

TEST_F(Win32BusManagerTest, ADevicePresentAtTheStartIsFoundByTheFirstPass) {
    // The manager made by SetUp has already listed the empty table, so a new one is needed to get
    // a first pass with the device present. The device must be in the list devices() returns,
    // without waiting for an event.
    release(manager);
    SimHidSetup setup = whole_device(0xB015, 4);
    setup.firmware = std::make_shared<SimFirmware>();
    auto i = system->add(setup);
    manager = SimDeviceManager::create();
    ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
    events->listen_arrivals(manager);
    const DeviceList devices = manager->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->path(), i->library_path());
    expect_answers(devices[0]);
}

} // namespace
} // namespace tarnic::test
