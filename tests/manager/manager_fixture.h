#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "device/device_interface.h"
#include "device/tarnic_exceptions.h"
#include "manager/device_manager.h"
#include "manager/platform_bus.h"
#include "support/sim_bus.h"
#include "support/sim_device_manager.h"

namespace tarnic::test {

// Always owned by std::shared_ptr: events are delivered on the publishing
// thread, but only while this object lives (a manager's destructor may still
// publish on its worker when a test ends).
//
// One event of a manager, as text: "arrival <path>", "removal <path>",
// "config <item> <value>", "active <value>", "error <context> <code>
// <message>".
class ManagerEvents : public Subscriber<IIDeviceManager::ArrivalRemoval>,
                      public Subscriber<IIDeviceManager::ConfigChanged>,
                      public Subscriber<IIDeviceManager::ActiveChanged>,
                      public Subscriber<IIDeviceManager::UnreportedError>,
                      public std::enable_shared_from_this<ManagerEvents> {
public:
    // Subscribes to every event but ArrivalRemoval (whose subscription starts
    // a manager) on the publishing thread.
    void listen(const std::shared_ptr<IDeviceManager>& manager) {
        Subscriber<IIDeviceManager::ConfigChanged>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::ConfigChanged>>(manager), deliveries());
        Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(manager), deliveries());
        Subscriber<IIDeviceManager::UnreportedError>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::UnreportedError>>(manager), deliveries());
    }
    void listen_arrivals(std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> producer) {
        Subscriber<IIDeviceManager::ArrivalRemoval>::subscribe(std::move(producer), deliveries());
    }

    executor deliveries() { return make_weak_executor(immediate_executor(), weak_from_this()); }

    void onDeviceArrival(std::shared_ptr<IDevice> device) override {
        if (on_arrival) on_arrival(device);
        add("arrival " + device->path(), device);
    }
    void onDeviceRemoval(std::shared_ptr<IDevice> device) override {
        if (on_removal) on_removal(device);
        add("removal " + device->path(), device);
    }
    void onConfigChanged(ConfigItem item, bool value) override {
        add("config " + std::to_string(static_cast<int>(item)) + " " + std::to_string(value),
            nullptr);
    }
    void onActiveChanged(bool value) override { add("active " + std::to_string(value), nullptr); }
    void onUnreportedError(const char* context, ErrorCode code, const char* message,
                           unsigned long /*value*/) override {
        add(std::string("error ") + context + " " + std::to_string(static_cast<int>(code)) + " " +
                (message ? message : "(none)"),
            nullptr);
    }

    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // The events that start with `prefix`, in order.
    std::vector<std::string> of(const std::string& prefix) const {
        std::vector<std::string> picked;
        for (auto& e : all())
            if (e.rfind(prefix, 0) == 0) picked.push_back(e);
        return picked;
    }
    bool wait_for(const std::string& prefix, std::size_t n,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count_locked(prefix) >= n; });
    }
    // The device of the last arrival or removal, while it lives.
    std::shared_ptr<IDevice> last_device() const {
        std::lock_guard<std::mutex> lock(mutex);
        return last.lock();
    }

    // Called on arrival and on removal, before the event is recorded.
    std::function<void(const std::shared_ptr<IDevice>&)> on_arrival;
    std::function<void(const std::shared_ptr<IDevice>&)> on_removal;

private:
    void add(std::string event, std::shared_ptr<IDevice> device) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(event));
            if (device) last = device;
        }
        changed.notify_all();
    }
    std::size_t count_locked(const std::string& prefix) const {
        std::size_t n = 0;
        for (auto& e : events)
            if (e.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> events;
    std::weak_ptr<IDevice> last;
};

// Installs a platform-bus factory that hands every manager the same
// simulated bus (the machine's one set of devices) and counts the passes.
class PlatformBusSeam {
public:
    PlatformBusSeam() {
        previous = set_platform_bus_factory([this](std::shared_ptr<DeviceManager> manager) {
            ++made;
            if (failing > 0) {
                --failing;
                throw TarnicExceptionNotConnected("platform bus unavailable", 0);
            }
            if (manager) bus->set_executor(manager->get_executor());
            return std::static_pointer_cast<IHardwareBus>(bus);
        });
    }
    ~PlatformBusSeam() { set_platform_bus_factory(std::move(previous)); }
    PlatformBusSeam(const PlatformBusSeam&) = delete;
    PlatformBusSeam& operator=(const PlatformBusSeam&) = delete;

    std::shared_ptr<SimBus> bus = SimBus::create();
    // Stacks asked for, and how many of the next ones fail.
    std::atomic<int> made{0};
    std::atomic<int> failing{0};

private:
    PlatformBusFactory previous;
};

// Shortens the retry timer's base period for as long as it lives.
class ShortManagerPeriods {
public:
    explicit ShortManagerPeriods(int base_ms) { detail::manager_periods().retry_base_ms = base_ms; }
    ~ShortManagerPeriods() { detail::manager_periods().retry_base_ms = saved; }
    ShortManagerPeriods(const ShortManagerPeriods&) = delete;
    ShortManagerPeriods& operator=(const ShortManagerPeriods&) = delete;

private:
    const int saved = detail::manager_periods().retry_base_ms;
};

// Waits until `done` answers true; false when `limit` passed first.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Drops a reference to a manager and waits until the manager is gone: a job
// of its worker may hold it a moment longer, and its destructor publishes to
// subscribers that must still be there.
template <class M>
void release(std::shared_ptr<M>& manager) {
    std::weak_ptr<M> weak = manager;
    manager.reset();
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
}

inline SimHardwareDevice::Options sim_options(std::string path, u32 product_id = 0xB012,
                                              HardwareType type = HardwareType::USB) {
    SimHardwareDevice::Options options;
    options.path = std::move(path);
    options.product_id = product_id;
    options.hardware_type = type;
    return options;
}

inline std::vector<std::string> paths_of(const DeviceList& devices) {
    std::vector<std::string> paths;
    for (auto& d : devices)
        paths.push_back(d->path());
    return paths;
}

// A manager over the seam's bus with "Usb" on, and its events. The seam and
// the events outlive the manager: its destruction still publishes.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = SimDeviceManager::create();
        events->listen(manager);
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
    }
    void TearDown() override { release(manager); }

    // Subscribes the events to arrivals, which starts the manager, and waits
    // until the first pass is through.
    void start() {
        events->listen_arrivals(manager);
        manager->devices();
    }

    PlatformBusSeam seam;
    std::shared_ptr<ManagerEvents> events = std::make_shared<ManagerEvents>();
    std::shared_ptr<SimDeviceManager> manager;
};

} // namespace tarnic::test
