#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/win32_bus.h"
#include "Windows/win32_device.h"
#include "Windows/win32_device_fixture.h"
#include "async/executors.h"
#include "support/job_probe.h"
#include "support/sim_win32_bus.h"
#include "support/sim_win32_system.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// The bus's PlugUnplug events as text ("plug <path>", "unplug <path>",
// "power off"), recorded on the publishing thread (the window's).
class BusEvents : public IIHardwareBus::PlugUnplug {
public:
    ~BusEvents() override { detach(); }

    void attach(const std::shared_ptr<Win32Bus>& b) {
        bus = b;
        b->Producer<IIHardwareBus::PlugUnplug>::subscribe(this, immediate_executor());
    }
    void detach() {
        if (auto b = bus.lock()) b->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(this);
        bus.reset();
    }
    // Runs on the publishing thread after an event is recorded.
    void set_hook(std::function<void(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(fn);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::shared_ptr<IHardwareDevice> last_device() const {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        last.reset();
    }

    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path(), d); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path(), d); }
    void onPowerChange(bool on) override { add(on ? "power on" : "power off", nullptr); }

private:
    void add(std::string e, std::shared_ptr<IHardwareDevice> d) {
        std::function<void(const std::string&)> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(e);
            if (d) last = d;
            run = hook;
        }
        if (run) run(e);
    }

    std::weak_ptr<Win32Bus> bus;
    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::shared_ptr<IHardwareDevice> last;
    std::function<void(const std::string&)> hook;
};

// The bus over a substitute table and a test manager. Every test ends with
// the window thread joined and nothing of the table left open.
class Win32BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = SimWin32System::create();
        manager = TestDeviceManager::create(10);
        bus = SimWin32Bus::create(system, manager);
    }

    void TearDown() override {
        events.detach();
        std::weak_ptr<SimWin32Bus> weak = bus;
        bus.reset();
        manager->drain();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        expect_table_released(*system);
    }

    // An interface answered by its own firmware.
    std::shared_ptr<SimHidInterface> add(SimHidSetup setup) {
        if (!setup.firmware) setup.firmware = std::make_shared<SimFirmware>();
        return system->add(std::move(setup));
    }
    HWND start() {
        events.attach(bus);
        return bus->window();
    }
    // The registration the table recorded on `handle`, if any.
    HDEVNOTIFY notification_on(HANDLE handle) const {
        for (const auto& n : system->registrations())
            if (n.active && n.device_type == DBT_DEVTYP_HANDLE && n.handle == handle)
                return n.notification;
        return nullptr;
    }

    // Handle registrations the table holds, over every device.
    std::size_t handle_registrations() const {
        std::size_t count = 0;
        for (const auto& n : system->registrations())
            if (n.active && n.device_type == DBT_DEVTYP_HANDLE) ++count;
        return count;
    }

    std::shared_ptr<SimWin32System> system;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimWin32Bus> bus;
    BusEvents events;
};

inline std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace tarnic::test
