#pragma once

// The Bluetooth LE bus and device over the Windows Runtime, run against the
// substitute Bluetooth classes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/win32_bus.h"
#include "bluetooth/winrt_bluetooth_bus.h"
#include "bluetooth/winrt_bluetooth_device.h"
#include "support/job_probe.h"
#include "support/test_device_manager.h"
#include "support/winrt_ble_substitute_win.h"

namespace tarnic::test {

// The PlugUnplug events of a bus as "plug <path>" and "unplug <path>".
class PlugLog : public IIHardwareBus::PlugUnplug {
public:
    ~PlugLog() override { detach(); }
    void attach(const std::shared_ptr<IHardwareBus>& b) {
        bus = b;
        b->Producer<IIHardwareBus::PlugUnplug>::subscribe(this, immediate_executor());
    }
    void detach() {
        if (auto b = bus.lock()) b->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(this);
        bus.reset();
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(e));
    }
    std::weak_ptr<IHardwareBus> bus;
    mutable std::mutex mutex;
    std::vector<std::string> log;
};

// Holds the calls of a substitute's hook in the order they come, the first
// `count` of them, each until the test lets it go; later calls pass.
class CallHold {
public:
    explicit CallHold(int count = 1) : state(std::make_shared<State>()) { state->count = count; }
    ~CallHold() { release(state->count); }

    std::function<void()> hook() {
        return [s = state] {
            std::unique_lock lock(s->mutex);
            if (s->arrived >= s->count) return;
            const int mine = ++s->arrived;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->released >= mine; });
        };
    }
    // False when the n-th call has not come within a generous limit.
    bool arrived(int n) {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return state->arrived >= n; });
    }
    // Lets the held calls go, up to the n-th.
    void release(int n) {
        std::lock_guard lock(state->mutex);
        if (n > state->released) state->released = n;
        state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        int arrived = 0;
        int released = 0;
    };
    std::shared_ptr<State> state;
};

inline constexpr UINT64 kAddress = 0x027F3D000001ull;
inline constexpr const char* kAddressText = "02:7f:3d:00:00:01";
inline constexpr const wchar_t* kAddressWide = L"02:7f:3d:00:00:01";
inline constexpr const wchar_t* kLeId =
    L"BluetoothLE#BluetoothLE02:7f:3d:00:00:ff-02:7f:3d:00:00:01";
inline constexpr u16 kProductId = 0xB07F;

class WinRTBluetoothTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = TestDeviceManager::create();
        owner = std::make_shared<Win32Bus>(manager);
    }

    void TearDown() override {
        log.detach();
        if (bus) bus->stop();
        bus.reset();
        owner.reset();
        world.reset();
        manager.reset();
    }

    void make_world(RadioState radio = RadioState::On) {
        world = std::make_unique<SubBluetooth>(radio);
    }

    void make_bus(bool ble = true) {
        if (!world) make_world();
        bus = std::make_shared<WinRTBluetoothBus>(owner, ble);
        log.attach(bus);
    }

    // A maker's device that the Bluetooth LE watcher reports as connected
    // and paired when it starts, then ends its enumeration; the classic
    // watcher reports nothing.
    ComPtr<SubLEDevice> maker_device_reported(std::shared_ptr<SimFirmware> firmware = nullptr) {
        auto device = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N', '0', '1'},
                                              kProductId, std::move(firmware));
        device->set_connected(true);
        return device;
    }

    void report_on_start(SubProperties properties = {kAddressWide, true, true}) {
        SubBluetooth* w = world.get();
        auto when_started = [w, properties](bool le) {
            return [w, properties, le](SubDeviceWatcher& watcher) {
                ComPtr<SubDeviceWatcher> self(&watcher);
                w->post([self, properties, le] {
                    if (le) self->added(kLeId, L"Quill Pad", properties);
                    self->enumeration_completed();
                });
            };
        };
        // The watchers exist once the bus does.
        if (auto le = world->le_watcher()) le->on_start = when_started(true);
        world->classic_watcher()->on_start = when_started(false);
    }

    // Each watcher ends its enumeration when it starts, reporting nothing.
    void complete_on_start() {
        SubBluetooth* w = world.get();
        auto complete = [w](SubDeviceWatcher& watcher) {
            ComPtr<SubDeviceWatcher> self(&watcher);
            w->post([self] { self->enumeration_completed(); });
        };
        if (auto le = world->le_watcher()) le->on_start = complete;
        world->classic_watcher()->on_start = complete;
    }

    std::unique_ptr<SubBluetooth> world;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<Win32Bus> owner;
    std::shared_ptr<WinRTBluetoothBus> bus;
    PlugLog log;
};

} // namespace tarnic::test
