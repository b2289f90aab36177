#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "device/device.h"
#include "receiver/receiver_stub.h"
#include "support/request_test_support.h"
#include "support/sim_receiver.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

using Bytes = std::vector<Byte>;

// A receiver's protocol device before the receiver bus exists: a protocol
// device that is also a receiver, of the kind a test sets. Its other
// receiver operations are the stub's.
//
// A transport that hands over answers as a real device does not (shorter
// than the device pads them, or about another register) is modelled by the
// answer filter: every answer passes through it before the caller sees it.
class ReceiverDevice : public Device, public ReceiverStub {
public:
    using Filter = std::function<Bytes(Bytes)>;

    using Device::Device;

    std::shared_ptr<IDevice> device() override { return shared_from_this(); }
    u32 receiver_kind() override { return kind.load(); }

    void set_answer_filter(Filter f) {
        std::lock_guard lock(mutex);
        filter = std::move(f);
    }
    // The next request is refused as a device being destroyed refuses it.
    void refuse_next_request() { refuse_next = true; }

    future<Bytes> send_request_async(const Bytes& command, u32 request_kind,
                                     const std::vector<u32>& match_positions,
                                     RequestPredicate predicate, std::int32_t priority,
                                     u32 flags) override {
        if (refuse_next.exchange(false)) throw std::bad_weak_ptr();
        future<Bytes> answer = Device::send_request_async(command, request_kind, match_positions,
                                                          std::move(predicate), priority, flags);
        Filter f;
        {
            std::lock_guard lock(mutex);
            f = filter;
        }
        if (!f) return answer;
        answer.set_executor(immediate_executor());
        return answer.then([f](future<Bytes> done) { return f(done.get()); }, "test answer filter");
    }

    std::atomic<u32> kind{1};

private:
    std::mutex mutex;
    Filter filter;
    std::atomic<bool> refuse_next{false};
};

// Answer filters.
inline ReceiverDevice::Filter cut_to(std::size_t n) {
    return [n](Bytes b) {
        if (b.size() > n) b.resize(n);
        return b;
    };
}
inline ReceiverDevice::Filter about_register(Byte address) {
    return [address](Bytes b) {
        if (b.size() > 3) b[3] = address;
        return b;
    };
}

// The outcome of a synchronous call: its result and the thread's last error
// right after it.
struct Outcome {
    bool ok = false;
    ErrorCode code = ErrorCode::Success;
    u32 value = 0;
    const char* message = nullptr;
};

template <class F>
Outcome outcome_of(F&& call) {
    Outcome o;
    o.ok = call();
    const ErrorRecord last = get_last_error();
    o.code = last.code;
    o.value = last.value;
    o.message = last.message;
    return o;
}

// The library code a failed future carries; Success when it holds a value.
template <class T>
ErrorCode code_of(future<T> f) {
    return failure_of(std::move(f));
}

// A receiver device over the simulated receiver, driven through a test
// manager with its real job queue. The retry periods are shortened and a
// silent request fails after one time-out, so that failure paths take
// milliseconds; answers that do come never wait that long.
class ReceiverTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kReplyTimeoutMs = 20000;
    static constexpr std::int32_t kSilentTimeoutMs = 200;
    // For calls in which answers must come before the time-out runs out.
    static constexpr std::int32_t kPatientTimeoutMs = 2000;

    void SetUp() override { make(); }

    void TearDown() override {
        std::weak_ptr<ReceiverDevice> weak = device;
        device.reset();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!weak.expired() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(weak.expired());
        sim.reset();
        manager.reset();
    }

    void make(u32 kind = 1) {
        manager = TestDeviceManager::create(10);
        sim = SimReceiver::create();
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->hardware()->open());
            device = std::make_shared<ReceiverDevice>(manager, sim->hardware(),
                                                      manager->configuration());
            device->init(manager);
        }));
        device->kind = kind;
        device->set_response_timeout(kReplyTimeoutMs);
        // Busy replies are retried twice; a silent attempt ends the request.
        device->set_retry_policy(2, 0, 0);
    }

    // Every register the receiver operations use, with values that tell
    // the answer bytes apart.
    void fill_registers() {
        sim->set_short(0x00, {0x00, 0x01, 0x00});
        sim->set_short(0x02, {0x00, 0x03, 0x07});
        sim->set_short(0x03, {0x10, 0x20, 0x30});
        sim->set_short(0xB2, {0x00, 0x00, 0x00});
        sim->set_short(0xC0, {0x5A, 0x01, 0x02});
        sim->set_short(0xF0, {0x00, 0x00, 0x00});
        sim->set_short(0xF9, {0x11, 0x22, 0x33});
        sim->set_short(0xFA, {0x00, 0x00, 0x00});
        sim->set_long(0xB3, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x77, 0x77});
        sim->set_long(0xC1, {});
        sim->set_long(0xF4, {0x01, 0x02, 0x03, 0x12, 0x34, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xEE});
        sim->set_long(0xF5, {0x03, 0x99, 0x2A, 0x05});
        sim->set_long(0xF7, {});
        sim->set_write_answer(0xF7, {0x42, 0x00, 0x00});
        sim->set_long(0xF8, {});
        sim->set_write_answer(0xF8, {0x43, 0x00, 0x00});
        sim->set_long(0xFB, {'A', 'B', 'C', 0x00, 'D'});
        // Pairing information of slot 1, from answer byte 5 on.
        sim->set_page(0xB5, 0x21, {0x00, 0x00, 0x12, 0x34, 0x05, 0x00, 0x02});
        sim->set_page(0xB5, 0x52,
                      {0xA7, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04, 0x0C, 0x0D, 0x0E, 0x0F, 0x00});
        sim->set_device_name(1, "Sim mouse", false);
    }

    // The device as the operations take it.
    std::shared_ptr<IDevice> receiver() const { return device; }

    // Runs `call` with a short time-out, for requests that get no answer.
    template <class F>
    auto with_short_timeout(F&& call, std::int32_t timeout_ms = kSilentTimeoutMs) {
        device->set_response_timeout(timeout_ms);
        struct Restore {
            ReceiverDevice* d;
            ~Restore() { d->set_response_timeout(kReplyTimeoutMs); }
        } restore{device.get()};
        return call();
    }

    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimReceiver> sim;
    std::shared_ptr<ReceiverDevice> device;

private:
    ShortRetryPeriods short_periods{true};
};

} // namespace tarnic::test
