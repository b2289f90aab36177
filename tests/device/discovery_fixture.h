#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "device/device.h"
#include "device/device_fixture.h"
#include "device/device_sender.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "support/job_probe.h"
#include "support/request_test_support.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// A protocol device whose discovery and firmware state a test may look at.
class DiscoveryDevice : public Device {
public:
    using Device::Device;

    bool check_pending() const { return firmware_check_pending; }
    void set_check_pending() { firmware_check_pending = true; }
    std::string firmware() {
        std::lock_guard lock(firmware_mutex);
        return firmware_text;
    }
    u32 firmware_entity() {
        std::lock_guard lock(firmware_mutex);
        return firmware_entity_index;
    }
    u32 firmware_index() {
        std::lock_guard lock(firmware_mutex);
        return firmware_feature_index;
    }
    u32 expected_count() const { return expected_feature_count; }
    bool wireless_retry() const { return wireless_status_retry; }
};

// Discovery over the simulated device, with the device's own protocol left
// to detection. Nothing is connected unless a test listens: no configuration
// check runs behind the test's back.
class DiscoveryTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kReplyTimeoutMs = 5000;
    static constexpr std::int32_t kSilentTimeoutMs = 200;

    void TearDown() override {
        if (sim) sim->release_held();
        std::weak_ptr<DiscoveryDevice> weak = device;
        device.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        events.reset();
        sim.reset();
        manager.reset();
    }

    void make(SimHardwareDevice::Options options = {}, bool reset_policy = false) {
        manager = TestDeviceManager::create(10);
        manager->configuration()->set(static_cast<int>(ConfigItem::ResetPolicy2),
                                      reset_policy ? 1 : 0);
        sim = SimHardwareDevice::create(std::move(options));
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->open());
            device = std::make_shared<DiscoveryDevice>(manager, sim, manager->configuration());
            device->init(manager);
        }));
        device->set_response_timeout(kReplyTimeoutMs);
    }

    static SimHardwareDevice::Options with_protocol(SimProtocol protocol) {
        SimHardwareDevice::Options o;
        o.protocol = protocol;
        return o;
    }

    // Subscribes to the device's Connect events (which starts connecting).
    void listen() {
        events = std::make_unique<ConnectEvents>();
        events->subscribe(std::shared_ptr<Producer<IIDevice::Connect>>(device),
                          immediate_executor());
    }

    // Adds a feature that answers every function with an empty payload.
    u8 add_plain_feature(u16 id, u8 type = 0, u8 version = 0) {
        SimFeature f{id, type, version, {}};
        for (u8 fn = 0; fn < 4; ++fn)
            f.functions[fn] = [](const SimCall&) { return SimAnswer::payload(); };
        return sim->firmware().add_feature(std::move(f));
    }

    // TargetSw: the root's function 1 with zero parameters (a probe never
    // has them all zero).
    std::size_t target_sw_count() const {
        std::size_t n = 0;
        for (const auto& w : sim->writes())
            if (w.report.size() >= 7 && w.report[2] == 0x00 && (w.report[3] >> 4) == 1 &&
                w.report[4] == 0x00 && w.report[6] == 0x00)
                ++n;
        return n;
    }

    // First parameters of the function-1 requests to a feature, in order
    // (the entities asked of the firmware feature).
    std::vector<u8> entity_reads(u8 firmware_index) const {
        std::vector<u8> out;
        for (const auto& w : sim->writes())
            if (w.report.size() >= 5 && w.report[2] == firmware_index && (w.report[3] >> 4) == 1)
                out.push_back(w.report[4]);
        return out;
    }

    // Indexes asked of the feature set's GetFeatureId, in order.
    std::vector<u8> feature_id_reads() const { return entity_reads(0x01); }

    std::unique_ptr<ConnectEvents> events;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<DiscoveryDevice> device;

private:
    ShortRetryPeriods short_periods{false};
};

} // namespace tarnic::test
