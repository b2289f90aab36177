#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "device/device.h"
#include "device/device_request.h"
#include "device/device_sender.h"
#include "device/tarnic_exceptions.h"
#include "device/thread_refusing_device.h"
#include "features/feature.h"
#include "support/job_probe.h"
#include "support/request_test_support.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// A protocol device whose protocol a test may settle, since protocol
// detection is not part of the request path.
class ProtocolDevice : public ThreadRefusingDevice {
public:
    using ThreadRefusingDevice::ThreadRefusingDevice;
    void set_protocol(ProtocolKind kind) { protocol_kind = static_cast<u32>(kind); }
    u16 cookie() const { return own_cookie; }
    void set_cookie(u16 value) { own_cookie = value; }
    bool lost() const { return disconnected; }
    // Held by a test, it keeps the sender from looking at how its exchange
    // ended.
    std::mutex& reply_lock() { return sender->reply_mutex; }
    // An exchange is under way: its write is on its way or its answer awaited.
    bool exchange_pending() {
        std::lock_guard lock(sender->reply_mutex);
        return sender->pending != nullptr;
    }
    // Callers waiting for a subscribe to the hardware's reads under way.
    u32 read_subscribe_waiting() const { return read_subscribe_waiters; }
};

// The outcome of one future, watched without blocking on it.
class Watched {
public:
    template <class T>
    static std::shared_ptr<Watched> of(future<T> f) {
        auto w = std::make_shared<Watched>();
        f.set_executor(immediate_executor());
        f.then(
             [w](future<T> done) {
                 std::vector<Byte> value;
                 std::exception_ptr error;
                 try {
                     if constexpr (std::is_void_v<T>)
                         done.get();
                     else
                         value = done.get();
                 } catch (...) {
                     error = std::current_exception();
                 }
                 w->set(std::move(value), error);
             },
             "test watch")
            .ignore();
        return w;
    }

    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return done; });
    }
    bool ready() {
        std::lock_guard lock(mutex);
        return done;
    }
    bool ok() {
        std::lock_guard lock(mutex);
        return done && !error;
    }
    // When it completed, relative to other watched futures.
    int completed_at() {
        std::lock_guard lock(mutex);
        return order;
    }
    std::vector<Byte> value() {
        std::lock_guard lock(mutex);
        return bytes;
    }
    // The library code of the failure; Success when none, Failure for a
    // failure that is no library exception (checked by `library_error`).
    ErrorCode code() {
        std::lock_guard lock(mutex);
        if (!error) return ErrorCode::Success;
        try {
            std::rethrow_exception(error);
        } catch (const TarnicException& e) {
            return e.code();
        } catch (...) {
            return ErrorCode::Failure;
        }
    }
    // The failure is a library exception of the class that belongs to its
    // code (not, say, a broken promise).
    template <class Exception>
    bool failed_with() {
        std::lock_guard lock(mutex);
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const Exception&) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    void set(std::vector<Byte> value, std::exception_ptr e) {
        static std::atomic<int> sequence{0};
        {
            std::lock_guard lock(mutex);
            order = ++sequence;
            bytes = std::move(value);
            error = e;
            done = true;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int order = 0;
    std::vector<Byte> bytes;
    std::exception_ptr error;
};

// Records the command monitor's events.
class CommandLog : public Subscriber<IIDevice::CommandMonitor> {
public:
    void onCommandSent(const std::vector<Byte>& command) override {
        std::lock_guard lock(mutex);
        sent.push_back(command);
    }
    void onCommandFailed(ErrorCode code, u32 system_error) override {
        std::lock_guard lock(mutex);
        failed.emplace_back(code, system_error);
    }
    std::vector<std::pair<ErrorCode, u32>> failures() {
        std::lock_guard lock(mutex);
        return failed;
    }
    std::size_t sent_count() {
        std::lock_guard lock(mutex);
        return sent.size();
    }

private:
    std::mutex mutex;
    std::vector<std::vector<Byte>> sent;
    std::vector<std::pair<ErrorCode, u32>> failed;
};

// Records the device's Connect events that the request path raises.
class ConnectLog : public Subscriber<IIDevice::Connect> {
public:
    void onUnresponsive(std::shared_ptr<IDevice>) override { ++unresponsive; }
    void onUnresponsiveTimeout(std::shared_ptr<IDevice>) override { ++unresponsive_timeout; }
    std::atomic<int> unresponsive{0};
    std::atomic<int> unresponsive_timeout{0};
};

// A device over the simulator, driven through a test manager with its real
// job queue. The fixed periods are shortened so that failure paths take
// milliseconds.
class RequestPathTest : public ::testing::Test {
protected:
    // Answers never wait this long, even under the sanitizers and Wine.
    static constexpr std::int32_t kReplyTimeoutMs = 20000;
    // The reply wait of an exchange that the simulator leaves unanswered.
    static constexpr std::int32_t kSilentTimeoutMs = 400;

    void TearDown() override {
        release_device();
        // What the read thread handed to a test's subscribers is done before
        // the subscribers go: an expired device alone does not order that.
        if (sim) {
            EXPECT_TRUE(sim->settle());
        }
        sim.reset();
        manager.reset();
    }

    void make(SimHardwareDevice::Options options = {},
              ProtocolKind protocol = ProtocolKind::Kxp20) {
        manager = TestDeviceManager::create(10);
        sim = SimHardwareDevice::create(options);
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->open());
            device = std::make_shared<ProtocolDevice>(manager, sim, manager->configuration());
            device->init(manager);
        }));
        device->set_protocol(protocol);
        device->set_response_timeout(kReplyTimeoutMs);
    }

    // Unanswered exchanges time out after kSilentTimeoutMs; answered ones
    // wait kReplyTimeoutMs.
    void quick_silent_timeouts() {
        short_waits_for_silence(*sim, device, kSilentTimeoutMs, kReplyTimeoutMs);
    }

    // Drops the test's reference and waits until the device is gone (its
    // sender may hold it for the request in flight).
    void release_device() {
        std::weak_ptr<ProtocolDevice> weak = device;
        device.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    }

    // A request of the root feature's ping (function 1) echoing `value`.
    static std::vector<Byte> ping(Byte value) {
        return {0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, value};
    }
    // A request to feature index `index`, function `fn`, with parameters.
    static std::vector<Byte> command(Byte index, Byte fn, std::vector<Byte> params = {}) {
        std::vector<Byte> c{0x10, 0xFF, index, static_cast<Byte>(fn << 4)};
        c.insert(c.end(), params.begin(), params.end());
        if (c.size() < 7) c.resize(7, 0);
        return c;
    }

    // A feature of the simulator whose function 0 answers its parameters.
    Byte add_echo_feature(u16 id = 0x4321) {
        SimFeature echo{id, 0, 0, {}};
        echo.functions[0] = [](const SimCall& c) { return SimAnswer::payload(c.params); };
        echo.functions[1] = [](const SimCall& c) { return SimAnswer::payload(c.params); };
        return sim->firmware().add_feature(std::move(echo));
    }

    std::shared_ptr<Watched> send(std::vector<Byte> c, std::int32_t priority = 0, u32 flags = 0,
                                  RequestPredicate predicate = {}, u32 kind = 0) {
        return Watched::of(
            device->send_request_async(c, kind, {}, std::move(predicate), priority, flags));
    }

    // Written reports addressed to feature `index`.
    std::vector<std::vector<Byte>> written_to(Byte index) {
        std::vector<std::vector<Byte>> out;
        for (const auto& w : sim->writes())
            if (w.report.size() > 2 && w.report[2] == index) out.push_back(w.report);
        return out;
    }

    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<ProtocolDevice> device;

private:
    ShortRetryPeriods short_periods{true};
};

} // namespace tarnic::test
