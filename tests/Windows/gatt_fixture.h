#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Windows/win32_bus.h"
#include "Windows/win32_bus_fixture.h"
#include "Windows/win32_device_fixture.h"
#include "bluetooth/gatt_bus.h"
#include "bluetooth/gatt_device.h"
#include "support/sim_gatt_device.h"
#include "support/sim_win32_bus.h"
#include "support/sim_win32_system.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// The Win32 HID bus over the substitute table with its GATT bus, made as the
// configuration asks ("Ble" on). Every test ends with nothing of the table
// left open and no value-changed event left registered.
class GattTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = SimWin32System::create();
        manager = TestDeviceManager::create(10);
        ASSERT_TRUE(manager->config_set(ConfigItem::Ble, true));
        win32 = SimWin32Bus::create(system, manager);
        win32->create_bluetooth_buses();
        auto secondary = win32->secondary_buses();
        ASSERT_EQ(secondary.size(), 1u);
        bus = std::dynamic_pointer_cast<GattBus>(secondary[0]);
        ASSERT_NE(bus, nullptr);
    }

    void TearDown() override {
        bus.reset();
        std::weak_ptr<SimWin32Bus> weak = win32;
        win32.reset();
        manager->drain();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        expect_table_released(*system);
        EXPECT_EQ(system->active_gatt_registrations(), 0u);
    }

    // A device of the maker with the given characteristic form. With
    // `firmware`, replies arrive on the simulation's own thread, also after
    // the test's last look.
    std::shared_ptr<SimGattDevice> add(const GUID& form = gatt_second_form(), unsigned serial = 0,
                                       bool firmware = false) {
        SimGattSetup setup = SimGattSetup::protocol(form);
        if (firmware) setup.firmware = std::make_shared<SimFirmware>();
        return add(setup, serial);
    }
    std::shared_ptr<SimGattDevice> add(SimGattSetup setup, unsigned serial) {
        SimHidSetup i = SimWin32System::gatt_interface(0xB012, serial);
        last_path = i.path;
        return system->add_gatt(i, std::move(setup));
    }
    // The path of the interface last added, as the library keeps it.
    std::string library_path() const { return to_utf8_lower(last_path.c_str()); }

    // A device of the bus, the bus started.
    std::shared_ptr<GattDevice> device_for(const std::string& path) {
        EXPECT_TRUE(bus->start());
        auto win32_system = std::static_pointer_cast<IWin32System>(system);
        return std::make_shared<GattDevice>(bus, win32, win32_system, path);
    }

    std::shared_ptr<SimWin32System> system;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimWin32Bus> win32;
    std::shared_ptr<GattBus> bus;
    std::wstring last_path;
};

} // namespace tarnic::test
