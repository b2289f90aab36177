#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "device/device.h"
#include "device/device_request.h"
#include "device/device_sender.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_registry.h"
#include "support/job_probe.h"
#include "support/request_test_support.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// The real protocol device, with its protocol settled by the test (protocol
// detection is not what these tests are about) and its configuration answers
// observable.
class FeatureTestDevice : public Device {
public:
    using Device::Device;
    void set_protocol(u32 kind) { protocol_kind = kind; }

    // When set, set_configured answers `configured_result` and is_configured
    // `configured_state`, and the calls are counted; otherwise the device's
    // own answers. `configured_throws`, when set, is what set_configured's
    // wait throws instead (its wait passes future errors on).
    bool script_configuration = false;
    bool configured_result = true;
    bool configured_state = false;
    std::exception_ptr configured_throws;
    std::atomic<int> set_configured_calls{0};

    bool set_configured(std::shared_ptr<IFeature> feature) override {
        if (!script_configuration) return Device::set_configured(std::move(feature));
        ++set_configured_calls;
        if (configured_throws) std::rethrow_exception(configured_throws);
        if (!configured_result) set_last_error(ErrorCode::NotConfigured);
        return configured_result;
    }
    bool is_configured() override {
        return script_configuration ? configured_state : Device::is_configured();
    }

    // When set, changes each reply the device core completed before the
    // feature sees it: the device core itself never hands over a reply for
    // another function, so this is how a mismatched reply is made.
    std::function<void(std::vector<Byte>& reply)> rewrite_reply;
    // When set, runs on the caller's thread once the device core completed a
    // blocking request, before the caller sees the reply.
    std::function<void()> after_send;

    // When set, the asynchronous send throws as it does when it cannot
    // start its request thread.
    std::atomic<bool> async_send_throws{false};

    future<std::vector<Byte>> send_request_async(const std::vector<Byte>& command, u32 kind,
                                                 const std::vector<u32>& match_positions,
                                                 RequestPredicate predicate, std::int32_t priority,
                                                 u32 flags) override {
        if (async_send_throws)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return Device::send_request_async(command, kind, match_positions, std::move(predicate),
                                          priority, flags);
    }

    bool send_request(const std::vector<Byte>& command, std::vector<Byte>& reply, u32 kind,
                      const std::vector<u32>& match_positions) override {
        const bool ok = Device::send_request(command, reply, kind, match_positions);
        if (ok && rewrite_reply) rewrite_reply(reply);
        if (after_send) {
            auto hook = std::move(after_send);
            after_send = {};
            hook();
        }
        return ok;
    }
};

// A feature test over the real device, its sender and the manager's job
// queue, with the simulated hardware device below.
class DeviceFeatureTest : public ::testing::Test {
protected:
    // Answers never wait this long, even under the sanitizers and Wine.
    static constexpr std::int32_t kReplyTimeoutMs = 20000;
    // The reply wait of a test that expects no matching answer.
    static constexpr std::int32_t kNoAnswerTimeoutMs = 300;

    void TearDown() override {
        if (sim) sim->release_held();
        std::weak_ptr<FeatureTestDevice> weak = device;
        device.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        sim.reset();
        manager.reset();
    }

    void make(SimProtocol protocol = SimProtocol::Kxp20, int software_id = 10) {
        SimHardwareDevice::Options options;
        options.protocol = protocol;
        make(options, software_id);
    }

    // A device of these options (product id, report lengths, hardware type).
    void make(const SimHardwareDevice::Options& options, int software_id = 10) {
        const SimProtocol protocol = options.protocol;
        manager = TestDeviceManager::create(software_id);
        sim = SimHardwareDevice::create(options);
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->open());
            device = std::make_shared<FeatureTestDevice>(manager, sim, manager->configuration());
            device->init(manager);
        }));
        device->set_protocol(static_cast<u32>(protocol));
        device->set_response_timeout(kReplyTimeoutMs);
    }

    // From now on a request waits kNoAnswerTimeoutMs and is not tried again:
    // whether its wait ends with no report at all or with a report that
    // answers another request, it fails with NoResponse.
    void expect_no_answer() {
        device->set_retry_policy(0, 0, 0);
        device->set_response_timeout(kNoAnswerTimeoutMs);
    }

    // The device's feature object for the simulator's feature `id`, made
    // through the registry and kept in the device's feature table.
    template <class T = Feature>
    std::shared_ptr<T> feature_of(u16 id) {
        auto index = sim->firmware().index_of(id);
        EXPECT_TRUE(index.has_value());
        if (!index) return {};
        auto made = FeatureRegistry::create_feature(id, *index, device, device->protocol());
        auto kept = device->add_feature(*index, id, made);
        return std::dynamic_pointer_cast<T>(kept);
    }

    // A feature of the simulator whose functions answer with `answer`.
    u8 add_feature(u16 id, SimHandler answer) {
        SimFeature f{id, 0, 0, {}};
        for (u8 fn = 0; fn < 16; ++fn)
            f.functions[fn] = answer;
        return sim->firmware().add_feature(std::move(f));
    }

    // Written requests to feature `index`.
    std::vector<std::vector<Byte>> written_to(Byte index) {
        std::vector<std::vector<Byte>> out;
        for (const auto& w : sim->writes())
            if (w.report.size() > 3 && w.report[2] == index) out.push_back(w.report);
        return out;
    }

    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<FeatureTestDevice> device;

private:
    ShortRetryPeriods short_periods_{true};
};

// The dynamic type of a feature object.
inline const std::type_info& type_of(const std::shared_ptr<IFeature>& feature) {
    const IFeature& object = *feature;
    return typeid(object);
}

} // namespace tarnic::test
