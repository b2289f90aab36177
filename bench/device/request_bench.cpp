// A request's round trip through the protocol device (queue, sender thread,
// the manager's job queue, the simulated hardware device and its read thread,
// routing back to the sender) against the least any cross-thread answer costs:
// one promise handed to another thread, completed there and taken back. And
// the throughput of one device serving four client threads.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "async/future.h"
#include "device/device.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using Bytes = std::vector<Byte>;

const Bytes kGetCount{0x10, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00};

// A thread that completes every promise handed to it with a 20-byte reply,
// as the sender completes a request.
class answerer {
public:
    answerer() : thread([this] { run(); }) {}
    answerer(const answerer&) = delete;
    answerer& operator=(const answerer&) = delete;
    ~answerer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }

    void hand(std::unique_ptr<promise<Bytes>> p) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.push_back(std::move(p));
        }
        wake.notify_one();
    }

private:
    void run() {
        const Bytes reply(20, 0x11);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !waiting.empty(); });
            if (waiting.empty()) return;
            auto p = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            p->set_value(reply);
            p.reset();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::unique_ptr<promise<Bytes>>> waiting;
    bool stop = false;
    std::thread thread;
};

void promise_hand_off(benchmark::State& state) {
    answerer other;
    for (auto _ : state) {
        auto p = std::make_unique<promise<Bytes>>();
        auto f = p->get_future();
        other.hand(std::move(p));
        benchmark::DoNotOptimize(f.get());
    }
}
BENCHMARK(promise_hand_off)->UseRealTime();

// One device over a simulator that answers at once.
struct rig {
    std::shared_ptr<SimHardwareDevice> sim = SimHardwareDevice::create();
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<Device> device = manager->make_device(sim);
};

bool round_trip(rig& r) {
    try {
        auto reply = r.device->send_request_async(kGetCount, 0, {}, {}, 0, 0).get();
        benchmark::DoNotOptimize(reply.data());
        return reply.size() >= 5 && reply[2] == 0x01;
    } catch (const TarnicException&) {
        return false;
    }
}

void request_round_trip(benchmark::State& state) {
    rig r;
    if (!r.device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        if (!round_trip(r)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    r.sim->clear_writes();
}
BENCHMARK(request_round_trip)->UseRealTime();

// Four clients on one device: the requests queue up behind each other.
rig& shared_rig() {
    static rig r;
    return r;
}

void four_clients_one_device(benchmark::State& state) {
    rig& r = shared_rig();
    if (!r.device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        if (!round_trip(r)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // The simulator records every write.
    if (state.thread_index() == 0) r.sim->clear_writes();
}
BENCHMARK(four_clients_one_device)->Threads(4)->UseRealTime();

} // namespace
