#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "device/device.h"
#include "device/thread_refusing_device.h"
#include "support/job_probe.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// A protocol device whose lifecycle state a test may look at and prepare,
// and which counts the empty requests it is asked to queue (the idle check's
// and the configuration check's).
class InspectedDevice : public ThreadRefusingDevice {
public:
    using ThreadRefusingDevice::ThreadRefusingDevice;

    u32 state() const { return connection_state; }
    bool check_pending() const { return firmware_check_pending; }
    bool is_initialised() const { return initialised; }
    void set_unresponsive() { unresponsive = true; }
    void set_protocol(ProtocolKind kind) { protocol_kind = static_cast<u32>(kind); }
    void set_last_traffic(std::chrono::steady_clock::time_point at) {
        last_traffic_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }
    // As if a feature had configured the device.
    void record_configured(std::shared_ptr<IFeature> feature) {
        std::lock_guard lock(configured_mutex);
        configured_features.push_back(std::move(feature));
    }
    void seed_cache(std::vector<Byte> command, std::vector<Byte> reply) {
        std::lock_guard lock(cache_mutex);
        response_cache[std::move(command)] = std::move(reply);
    }
    std::size_t cache_size() {
        std::lock_guard lock(cache_mutex);
        return response_cache.size();
    }
    bool cache_is_dirty() const { return cache_dirty; }
    void set_firmware_text(std::string text) {
        std::lock_guard lock(firmware_mutex);
        firmware_text = std::move(text);
    }
    std::string firmware() {
        std::lock_guard lock(firmware_mutex);
        return firmware_text;
    }

    future<std::vector<Byte>> send_request_async(const std::vector<Byte>& command, u32 kind,
                                                 const std::vector<u32>& match_positions,
                                                 RequestPredicate predicate, std::int32_t priority,
                                                 u32 flags) override {
        if (command.empty()) ++empty_requests;
        return Device::send_request_async(command, kind, match_positions, std::move(predicate),
                                          priority, flags);
    }

    std::atomic<int> empty_requests{0};
};

// The device's Connect events, in order, as short texts.
class ConnectEvents : public Subscriber<IIDevice::Connect> {
public:
    void onConnect(std::shared_ptr<IDevice> d, bool retained) override {
        add(d, retained ? "connect(true)" : "connect(false)");
    }
    void onConnect(std::shared_ptr<IDevice> d) override { add(d, "connect"); }
    void onDisconnect(std::shared_ptr<IDevice> d) override { add(d, "disconnect"); }
    void onFirmwareChanged(std::shared_ptr<IDevice> d) override { add(d, "firmware"); }
    void onUnresponsive(std::shared_ptr<IDevice> d) override { add(d, "unresponsive"); }
    void onUnresponsiveTimeout(std::shared_ptr<IDevice> d) override {
        add(d, "unresponsive_timeout");
    }
    void onAccessDenied(std::shared_ptr<IDevice> d) override { add(d, "access_denied"); }
    void onAccessRestored(std::shared_ptr<IDevice> d) override { add(d, "access_restored"); }

    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    // Every event carried this device.
    bool all_from(const std::shared_ptr<IDevice>& device) {
        std::lock_guard lock(mutex);
        for (IDevice* d : senders)
            if (d != device.get()) return false;
        return true;
    }

private:
    void add(const std::shared_ptr<IDevice>& d, const char* what) {
        std::lock_guard lock(mutex);
        events.emplace_back(what);
        senders.push_back(d.get());
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<IDevice*> senders;
};

// A device over the simulator, made on the test manager's job queue as the
// manager makes its devices.
class DeviceFixture : public ::testing::Test {
protected:
    void TearDown() override {
        std::weak_ptr<InspectedDevice> weak = device;
        device.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        events.reset();
        sim.reset();
        manager.reset();
    }

    void make(SimHardwareDevice::Options options = {}, bool reset_policy = true) {
        manager = TestDeviceManager::create(10);
        manager->configuration()->set(static_cast<int>(ConfigItem::ResetPolicy2),
                                      reset_policy ? 1 : 0);
        events = std::make_unique<ConnectEvents>();
        sim = SimHardwareDevice::create(std::move(options));
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->open());
            device = std::make_shared<InspectedDevice>(manager, sim, manager->configuration());
            device->init(manager);
        }));
    }

    void listen() {
        events->subscribe(std::shared_ptr<Producer<IIDevice::Connect>>(device),
                          immediate_executor());
    }

    // Waits for `n` events, then for whatever the job queue still holds.
    std::vector<std::string> events_after(std::size_t n) {
        EXPECT_TRUE(eventually([&] { return events->size() >= n; }));
        EXPECT_TRUE(manager->drain());
        return events->list();
    }

    template <class E>
    u32 hardware_subscribers() {
        return sim->Producer<E>::subscriber_count();
    }

    static SimHardwareDevice::Options paired() {
        SimHardwareDevice::Options o;
        o.hardware_type = HardwareType::Meridan;
        o.device_index = 1;
        return o;
    }

    std::unique_ptr<ConnectEvents> events;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<InspectedDevice> device;
};

using Events = std::vector<std::string>;

} // namespace tarnic::test
