// Arbitrary input reports reach a connected protocol device while one request
// waits for its reply and another waits in the queue. Routing and reply
// matching must take any bytes, and both requests must still end, with a
// reply or a library error, never as a lost (broken) promise.
//
// Input: byte 0 picks the device (KXP++ 2.0 over USB, behind a receiver, or
// Tessaran); then reports, each a length byte (taken modulo 33, so short,
// long and oversized reports all occur) followed by that many bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/future.h"
#include "async/future_error.h"
#include "device/device.h"
#include "device/device_sender.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using Bytes = std::vector<Byte>;

void require(bool condition) {
    if (!condition) std::abort();
}

// One device over its simulator, kept for the whole run so that state built
// up by earlier inputs (software-id changes, buffered replies, loaded
// features) meets later ones.
struct Rig {
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<Device> device;

    explicit Rig(SimHardwareDevice::Options options) {
        sim = SimHardwareDevice::create(options);
        manager = TestDeviceManager::create(10);
        device = manager->make_device(sim);
        require(device != nullptr);
        // Failure paths in milliseconds; never unresponsive, so that every
        // input is sent.
        device->set_response_timeout(20);
        device->set_retry_policy(2, 1000, 0);
        // Known features, so that event reports have somewhere to go.
        device->feature_by_id(0x0003);
        device->feature_by_id(0x0020);
    }
    ~Rig() {
        device.reset();
        manager.reset();
        sim.reset();
    }
};

Rig& rig(std::uint8_t pick) {
    static const bool fast = [] {
        detail::retry_periods().backoff_jitter_ms = 1;
        detail::retry_periods().backoff_base_ms = 1;
        return true;
    }();
    (void)fast;
    static Rig usb{SimHardwareDevice::Options{}};
    static Rig paired{[] {
        SimHardwareDevice::Options o;
        o.path = "sim:meridan#0002";
        o.hardware_type = HardwareType::Meridan;
        o.device_index = 2;
        return o;
    }()};
    static Rig tessaran{[] {
        SimHardwareDevice::Options o;
        o.path = "sim:tessaran#0003";
        o.protocol = SimProtocol::Tessaran;
        return o;
    }()};
    switch (pick % 3) {
    case 0: return usb;
    case 1: return paired;
    default: return tessaran;
    }
}

template <class F>
bool spin_until(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The request's end: a reply or a library error. A future error means the
// request was dropped without completion.
void finish(future<Bytes> f) {
    try {
        f.get();
    } catch (const TarnicException&) {
    } catch (const executor_error&) {
    } catch (const future_error&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Rig& r = rig(data[0]);

    std::vector<Bytes> reports;
    for (std::size_t i = 1; i < size;) {
        const std::size_t n = data[i++] % 33;
        const std::size_t take = n < size - i ? n : size - i;
        reports.emplace_back(data + i, data + i + take);
        i += take;
    }

    // GetCount waits for its held reply while the reports arrive; GetFeature
    // waits behind it.
    r.sim->add_rule(SimRule::hold().on(0x01, 0));
    auto pending = r.device->send_request_async({0x10, 0xFF, 0x01, 0x00, 0, 0, 0}, 0, {}, {}, 0, 0);
    auto queued =
        r.device->send_request_async({0x10, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00}, 0, {}, {}, 0, 0);
    spin_until([&] { return r.sim->held_count() > 0 || pending.state()->is_ready(); },
               std::chrono::milliseconds(200));

    for (auto& report : reports)
        r.sim->inject(std::move(report));
    require(r.sim->settle(std::chrono::seconds(10)));

    r.sim->release_held();
    r.sim->clear_rules();
    r.sim->clear_writes();
    finish(std::move(pending));
    finish(std::move(queued));
    return 0;
}
