// A receiver with six connected paired devices, from its plug into a started
// manager's bus to the arrival of the last paired device; and paired-device
// traffic routed through the receiver bus (notification parsing, routing,
// the receiver's own processing) beside the same reports handed straight to
// the paired device, in reports per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../arrival_counter.h"
#include "async/executors.h"
#include "async/producer.h"
#include "manager/device_manager.h"
#include "manager/platform_bus.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/sim_bus.h"
#include "support/sim_receiver.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using tarnic::bench::Counter;

constexpr u32 kSlots = 6;

// Each round plugs one receiver with its paired devices and times only the span from the plug to
// the last arrival. Building the receiver, unplugging it and waiting for the removals happen with
// the timer paused.
void BM_ReceiverPlugToLastPairedArrival(benchmark::State& state) {
    auto bus = SimBus::create();
    // The factory returns this same bus to whichever manager asks, which lets the benchmark plug
    // devices into the bus the manager listens to. The former factory is kept so that it can be
    // put back at the end.
    auto previous = set_platform_bus_factory([bus](std::shared_ptr<DeviceManager>) { return bus; });
    auto manager = std::make_shared<DeviceManager>();
    manager->config_set(ConfigItem::Meridan, true);
    auto counter = std::make_shared<Counter>();
    counter->subscribe(std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>>(manager),
                       make_weak_executor(immediate_executor(), counter));
    manager->devices();

    // Running total of arrivals expected so far, because the counter is never reset between
    // rounds.
    std::size_t seen = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SimReceiver::Options options;
        // The number gives each round's receiver a path of its own: "sim:receiver#0", then
        // "sim:receiver#1".
        options.path = "sim:receiver#" + std::to_string(round++);
        options.product_id = 0xB201;
        auto receiver = SimReceiver::create(options);
        // The six slots get the ids 0x4001 to 0x4006, so no two paired devices share one.
        for (u32 slot = 0; slot < kSlots; ++slot)
            receiver->pair(slot, 0x4001 + slot);
        state.ResumeTiming();

        bus->plug(receiver->hardware());
        // The extra one is the receiver's own arrival: the first round waits for 0 + 6 + 1 = 7,
        // the second for 14.
        counter->wait(counter->arrivals, seen + kSlots + 1);

        state.PauseTiming();
        bus->unplug(options.path);
        counter->wait(counter->removals, seen + kSlots + 1);
        // Done while the timer is still paused, so that cleanup left on the manager after the
        // removals does not count towards the next round.
        manager->devices();
        seen += kSlots + 1;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    manager.reset();
    set_platform_bus_factory(std::move(previous));
}
BENCHMARK(BM_ReceiverPlugToLastPairedArrival)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Counts the paired device's input reports on the publishing thread.
class ReadCounter : public Subscriber<IIHardwareDevice::Read> {
public:
    void onRead(std::vector<Byte>, u32, u32) override { ++reads; }
    std::atomic<std::size_t> reads{0};
};

// A receiver bus with one paired device whose published reports are counted. The setup order
// matters: the bus is created and initialised first, then it is fed a report, and only then is the
// paired device fetched and subscribed to.
struct TrafficRig {
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimReceiver> sim;
    std::shared_ptr<MeridanBus> bus;
    std::shared_ptr<MeridanDevice> paired;
    std::shared_ptr<ReadCounter> counter = std::make_shared<ReadCounter>();

    TrafficRig() {
        SimReceiver::Options options;
        options.product_id = 0xB201;
        sim = SimReceiver::create(options);
        // The code below uses `bus` at once, so this relies on run_on_jobs returning only after
        // the lambda has run.
        manager->run_on_jobs([this] {
            sim->hardware()->open();
            bus = MeridanBus::create(manager, sim->hardware(), kSlots, manager->configuration());
            bus->init(manager);
        });
        bus->onRead({0x10, 1, 0x41, 4, 0x02, 0x01, 0x40}, 0, 7);
        paired = bus->paired_device(0);
        counter->subscribe(std::shared_ptr<Producer<IIHardwareDevice::Read>>(paired),
                           immediate_executor());
    }
};

// An event report of the paired device's feature 5.
const std::vector<Byte> kPairedReport{0x11, 1, 0x05, 0x00, 1,  2,  3,  4,  5,  6,
                                      7,    8, 9,    10,   11, 12, 13, 14, 15, 16};

// Items: the reports the paired device published.
template <class Feed>
void run_traffic(benchmark::State& state, Feed feed) {
    // Built before the loop, so the setup is not timed.
    TrafficRig rig;
    for (auto _ : state)
        feed(rig);
    // Counts what reached the subscriber instead of the iterations, so a report that is dropped on
    // the way lowers the reported rate.
    state.SetItemsProcessed(static_cast<std::int64_t>(rig.counter->reads.load()));
}

void BM_RoutedThroughTheBus(benchmark::State& state) {
    run_traffic(state, [](TrafficRig& rig) { rig.bus->onRead(kPairedReport, 0, 20); });
}
BENCHMARK(BM_RoutedThroughTheBus);

void BM_DirectToThePairedDevice(benchmark::State& state) {
    // Feeds the same 20 bytes as the routed case, so the difference between the two is the cost of
    // the bus.
    run_traffic(state, [](TrafficRig& rig) { rig.paired->handle_read(kPairedReport, 0, 20); });
}
BENCHMARK(BM_DirectToThePairedDevice);

} // namespace
