// The Win32 HID bus beside the Windows Runtime Bluetooth LE bus: the HID
// interfaces of Bluetooth LE devices are that bus's, not the Win32 bus's.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <memory>
#include <string>
#include <vector>

#include "Windows/win32_bus_fixture.h"
#include "bluetooth/winrt_bluetooth_bus.h"
#include "support/winrt_ble_substitute_win.h"

namespace tarnic::test {
namespace {

class WinRTBesideWin32BusTest : public Win32BusTest {
protected:
    void SetUp() override {
        world = std::make_unique<SubBluetooth>();
        Win32BusTest::SetUp();
        manager->config_set(ConfigItem::Gattkx, true);
        manager->config_set(static_cast<ConfigItem>(13), true);
        bus = SimWin32Bus::create(system, manager);
        bus->create_bluetooth_buses();
    }
    void TearDown() override {
        Win32BusTest::TearDown();
        world.reset();
    }

    std::unique_ptr<SubBluetooth> world;
};

TEST_F(WinRTBesideWin32BusTest, BluetoothLeHidCollectionsAreNeitherListedNorPlugged) {
    auto usb = add(SimHidSetup::long_collection(0xB012, 1));
    auto setup = SimHidSetup::long_collection(0xB013, 2);
    setup.parent_enumerator = L"BTHLEDEVICE";
    auto ble = add(std::move(setup));
    ASSERT_EQ(bus->secondary_buses().size(), 1u);
    ASSERT_NE(std::dynamic_pointer_cast<WinRTBluetoothBus>(bus->secondary_buses()[0]), nullptr);
    // The system lists both; the bus only the USB one.
    EXPECT_EQ(listed_interface_paths(*system, hid_class()),
              (std::vector<std::string>{usb->library_path(), ble->library_path()}));
    std::vector<std::string> paths;
    for (const auto& device : bus->devices())
        paths.push_back(device->path());
    EXPECT_EQ(paths, std::vector<std::string>{usb->library_path()});

    HWND window = start();
    ASSERT_NE(window, nullptr);
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(ble->setup().path));
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(usb->setup().path));
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, interface_broadcast(ble->setup().path));
    EXPECT_EQ(events.events(), std::vector<std::string>{"plug " + usb->library_path()});
}

} // namespace
} // namespace tarnic::test
