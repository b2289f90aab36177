// From plugging simulated devices into a started manager's bus to their
// published arrivals: each device is opened, made a protocol device and
// announced, one after another on the manager's one worker. One device
// against a hundred, in the same run.
#include <benchmark/benchmark.h>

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
#include "support/sim_bus.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using tarnic::bench::Counter;

void BM_PlugToArrival(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto bus = SimBus::create();
    auto previous = set_platform_bus_factory([bus](std::shared_ptr<DeviceManager>) { return bus; });
    auto manager = std::make_shared<DeviceManager>();
    manager->config_set(ConfigItem::Usb, true);
    auto counter = std::make_shared<Counter>();
    counter->subscribe(std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>>(manager),
                       make_weak_executor(immediate_executor(), counter));
    manager->devices();

    std::size_t plugged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<SimHardwareDevice>> devices;
        for (std::size_t i = 0; i < count; ++i) {
            SimHardwareDevice::Options options;
            options.path = "sim:bench#" + std::to_string(plugged + i);
            devices.push_back(SimHardwareDevice::create(options));
        }
        state.ResumeTiming();

        for (auto& device : devices)
            bus->plug(device);
        counter->wait(counter->arrivals, plugged + count);

        state.PauseTiming();
        for (auto& device : devices)
            bus->unplug(device->path());
        counter->wait(counter->removals, plugged + count);
        // The removed devices are destroyed on the worker after their
        // removal is out: that is not the next round's arrival time.
        manager->devices();
        plugged += count;
        devices.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(plugged));
    manager.reset();
    set_platform_bus_factory(std::move(previous));
}
BENCHMARK(BM_PlugToArrival)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
