#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/new_file.h"
#include "manager/manager_fixture.h"
#include "support/sim_bluetooth.h"
#include "support/sim_bus.h"
#include "support/test_device_manager.h"
#include "transport/paired_file.h"
#include "transport/pairing_bus.h"
#include "transport/pairing_device.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {

inline constexpr const char* kRadio = "sim:radio#1";

// A pairing bus over a simulated bus with one Bluetooth bus, driven on the
// manager's queue as the manager drives it.
struct PairingFixture : ::testing::Test {
    void TearDown() override {
        bus.reset();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }

    void make_bus(bool ble_monitor = false, bool gattkx = false) {
        ASSERT_TRUE(manager->config_set(ConfigItem::BleMonitor, ble_monitor));
        ASSERT_TRUE(manager->config_set(ConfigItem::Gattkx, gattkx));
        inner->add_bluetooth(radios);
        bus = std::make_shared<PairingBus>(manager, inner);
        events.subscribe(bus, immediate_executor());
        reports->listen(manager);
    }

    // Known to the Bluetooth bus behind `path`.
    std::shared_ptr<SimBluetoothDevice> paired(const std::string& path, u32 type = 2,
                                               std::string address = "02:7f:3d:00:00:01",
                                               std::string name = "") {
        SimBluetoothDevice::Options o;
        o.hardware_type = type;
        o.address = std::move(address);
        o.name = std::move(name);
        o.radio = kRadio;
        auto device = SimBluetoothDevice::create(o);
        radios->add(path, device);
        return device;
    }

    std::vector<std::string> listing() {
        std::vector<std::string> paths;
        EXPECT_TRUE(manager->run_on_jobs([&] {
            for (auto& d : bus->devices())
                paths.push_back(d->path());
        }));
        return paths;
    }
    std::shared_ptr<PairingDevice> listed(const std::string& path) {
        std::shared_ptr<PairingDevice> found;
        EXPECT_TRUE(manager->run_on_jobs([&] {
            for (auto& d : bus->devices())
                if (d->path() == path) found = std::dynamic_pointer_cast<PairingDevice>(d);
        }));
        return found;
    }
    // A fresh folder for paired.xml, ending in a separator.
    std::string make_folder(const std::string& leaf = "tarnic_paired") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 std::filesystem::path(
                     std::u8string(reinterpret_cast<const char8_t*>(leaf.data()), leaf.size()));
        folder += std::string("_") + info->name() + "_" + std::to_string(current_process_id());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto text = folder.u8string();
        return std::string(text.begin(), text.end()) + "/";
    }
    void set_persist(const std::string& where) {
        ASSERT_TRUE(manager->run_on_jobs([&] { bus->set_persist(where); }));
    }

    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create();
    std::shared_ptr<SimBus> inner = SimBus::create();
    std::shared_ptr<SimBluetoothBus> radios = SimBluetoothBus::create();
    std::shared_ptr<PairingBus> bus;
    BusEvents events;
    std::shared_ptr<ManagerEvents> reports = std::make_shared<ManagerEvents>();
    std::filesystem::path folder;
};

} // namespace tarnic::test
