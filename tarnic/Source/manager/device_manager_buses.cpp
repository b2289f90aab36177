#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "manager/device_manager.h"
#include "manager/platform_bus.h"
#include "transport/combiner_bus.h"
#include "transport/pairing_bus.h"

namespace tarnic {

future<void> DeviceManager::follow(const shared_future<void>& shared) {
    return future<void>(shared.state());
}

void DeviceManager::on_subscribe(IIDeviceManager::ArrivalRemoval* /*subscriber*/) {
    try {
        async(
            internal,
            [this] {
                future<void> started = lazyInit();
                started.set_executor(queue_executor());
                started
                    .then(
                        [this](future<void> done) {
                            try {
                                done.get();
                            } catch (const TarnicException& e) {
                                set_last_error_from(e);
                                report_unreported_error("on_subscribe");
                            } catch (const executor_error& e) {
                                set_last_error(e);
                                report_unreported_error("on_subscribe");
                            }
                        },
                        "DevMgr on_subscribe extract")
                    .ignore();
            },
            "DevMgr on_subscribe lazyInit")
            .ignore();
    } catch (const std::bad_weak_ptr&) {
        // Not owned (yet, or any more): nothing to start.
    }
}

future<void> DeviceManager::lazyInit() {
    return async(
        internal, [this] { return lazy_init_body(); }, "DevMgr lazyInit 1");
}

future<void> DeviceManager::lazy_init_body() {
    if (connecting.valid()) {
        future<void> running = follow(connecting);
        running.set_executor(immediate_executor());
        return running.then([](future<void> done) { done.get(); }, "DevMgr lazyInit 2");
    }
    if (initialised) return make_ready_future();
    // A failed first pass leaves the timer of its retries running.
    if (!retry_timer) {
        retry_timer = detail::make_retry_timer(kRetryTimerTag);
        Subscriber<IITimer::TimerEvent>::subscribe(
            std::shared_ptr<Producer<IITimer::TimerEvent>>(retry_timer), queue_executor());
    }
    return connectToHardwareBussesSerialized();
}

future<void> DeviceManager::connectToHardwareBussesSerialized() {
    future<void> pass = connectToHardwareBussesWithRepeat();
    pass.set_executor(queue_executor());
    future<void> checked = pass.then(
        [this](future<void> done) -> future<void> {
            done.get();
            // A change that came after the pass looked at the flag, while its
            // end was queued behind that change: connect again.
            if (!repeat_requested) return make_ready_future();
            drop_top_buses();
            return connectToHardwareBussesWithRepeat();
        },
        "DevMgr connectToHardwareBussesSerialized 1");
    connecting = checked.share();
    future<void> finished = follow(connecting);
    finished.set_executor(immediate_weak_executor());
    // Runs on the worker right where the pass ends, so no job sees the pass
    // running after its last look at the repeat flag.
    return finished.then(
        [this](future<void> done) {
            connecting = shared_future<void>();
            done.get();
            initialised = true;
        },
        "DevMgr connectToHardwareBussesSerialized 2");
}

future<void> DeviceManager::connectToHardwareBussesWithRepeat() {
    repeat_requested = false;
    future<void> pass = connectToHardwareBusses();
    pass.set_executor(queue_executor());
    return pass.then(
        [this](future<void> done) -> future<void> {
            done.get();
            if (!repeat_requested) return make_ready_future();
            drop_top_buses();
            return connectToHardwareBussesWithRepeat();
        },
        "DevMgr connectToHardwareBussesWithRepeat");
}

future<void> DeviceManager::connectToHardwareBusses() {
    std::shared_ptr<IHardwareBus> top = make_platform_bus(shared_from_this());
    if (!top) throw TarnicExceptionFailure("no platform bus", 0);
    // Split HID collections of one device are joined above the platform bus.
    if (top->needs_combining()) top = std::make_shared<CombinerBus>(shared_from_this(), top);
    // Paired Bluetooth devices are followed above that; the pairing bus takes
    // the secondary buses over itself and answers none.
    if (!top->bluetooth_buses().empty())
        top = std::make_shared<PairingBus>(shared_from_this(), top);
    future<void> added = add_bus_async(top);
    added.set_executor(queue_executor());
    return added.then(
        [this, top](future<void> done) {
            done.ignore();
            top_buses.insert(top);
            future<void> chain = make_ready_future();
            for (auto& secondary : top->secondary_buses()) {
                chain.set_executor(queue_executor());
                chain = chain.then(
                    [this, secondary](future<void> before) {
                        before.ignore();
                        future<void> next = add_bus_async(secondary);
                        next.set_executor(queue_executor());
                        return next.then(
                            [this, secondary](future<void> after) {
                                after.ignore();
                                top_buses.insert(secondary);
                            },
                            "connectToHardwareBusses 3");
                    },
                    "connectToHardwareBusses 2");
            }
            return chain;
        },
        "connectToHardwareBusses 1");
}

future<void> DeviceManager::add_bus_async(std::shared_ptr<IHardwareBus> bus) {
    attached_buses.insert(bus);
    Subscriber<IIHardwareBus::PlugUnplug>::subscribe(
        std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(bus), queue_executor());
    future<void> listed = bus->enumerate_async();
    listed.set_executor(queue_executor());
    return listed.then(
        [this, bus](future<void> done) -> future<void> {
            done.get();
            if (attached_buses.count(bus) == 0) return make_ready_future();
            // Only what devices() leaves counts, not a code an earlier job left.
            set_last_error(ErrorCode::Success);
            const auto found = bus->devices();
            if (found.empty() && get_last_error().code != ErrorCode::Success)
                std::rethrow_exception(make_exception_for_error(get_last_error()));
            known_buses.insert(bus);
            auto unplugged = std::make_shared<std::set<std::string>>();
            open_listings.insert(unplugged);
            future<void> chain = make_ready_future();
            for (const auto& hardware : found) {
                chain.set_executor(queue_executor());
                chain = chain.then(
                    [this, bus, hardware, unplugged](future<void> before) {
                        before.ignore();
                        // Removed meanwhile (its parent unplugged): the rest
                        // of its listing would plug orphans.
                        if (attached_buses.count(bus) == 0) return make_ready_future();
                        // Its unplug came while earlier devices were handled:
                        // plugged now, it would stay behind as a second device.
                        if (unplugged->count(hardware->path()) != 0) return make_ready_future();
                        return onPlugHandler(hardware);
                    },
                    "DevMgr add_bus 2");
            }
            chain.set_executor(queue_executor());
            return chain.then(
                [this, bus, unplugged](future<void> last) {
                    last.ignore();
                    open_listings.erase(unplugged);
                    bus->set_persist(persist_folder);
                },
                "DevMgr add_bus 3");
        },
        "DevMgr add_bus 1");
}

future<void> DeviceManager::add_child_bus_async(std::shared_ptr<IHardwareBus> bus) {
    shared_future<void> added = add_bus_async(bus).share();
    bus->set_added_future(added);
    future<void> outcome = follow(added);
    outcome.set_executor(queue_executor());
    return outcome.then(
        [this, bus](future<void> done) {
            bus->set_added_future(shared_future<void>());
            try {
                done.get();
            } catch (const std::runtime_error&) {
                if (attached_buses.count(bus) == 0) return;
                retry_buses.insert(bus);
                retry_soon();
            }
        },
        "DevMgr onPlugHandler enumerating 1");
}

void DeviceManager::retry_soon() {
    // A running sequence goes on with its shortest delay.
    if (retry_count == 0)
        start_retry_timer(1);
    else
        retry_count = 1;
}

void DeviceManager::start_retry_timer(u32 count) {
    retry_count = count;
    if (!retry_timer) {
        retry_timer = detail::make_retry_timer(kRetryTimerTag);
        Subscriber<IITimer::TimerEvent>::subscribe(
            std::shared_ptr<Producer<IITimer::TimerEvent>>(retry_timer), queue_executor());
    }
    // The first delay is the base; the count of the first failed cycle is 2.
    const int base = detail::manager_periods().retry_base_ms;
    retry_timer->start(count <= 1 ? base : base << count);
}

void DeviceManager::onTimerEvent(int tag) {
    if (tag != kRetryTimerTag) return;
    const auto cycle = retry_buses;
    auto failed = std::make_shared<bool>(false);
    future<void> chain = make_ready_future();
    if (stack_missing) {
        chain.set_executor(queue_executor());
        chain = chain.then(
            [this, failed](future<void> before) -> future<void> {
                before.ignore();
                // Built since, or being built by a change whose pass retries
                // on its own when it fails.
                if (!stack_missing || connecting.valid()) return make_ready_future();
                future<void> rebuilt = rebuild_stack();
                rebuilt.set_executor(queue_executor());
                return rebuilt.then(
                    [failed](future<void> done) {
                        try {
                            done.get();
                        } catch (const std::exception&) {
                            *failed = true;
                        }
                    },
                    "DevMgr onTimer stack 2");
            },
            "DevMgr onTimer stack 1");
    }
    for (const auto& bus : cycle) {
        chain.set_executor(queue_executor());
        chain = chain.then(
            [this, bus, failed](future<void> before) -> future<void> {
                before.ignore();
                // Removed (or its parent unplugged) since the cycle began.
                if (retry_buses.count(bus) == 0) return make_ready_future();
                future<void> added = add_bus_async(bus);
                added.set_executor(queue_executor());
                return added.then(
                    [this, bus, failed](future<void> done) {
                        try {
                            done.get();
                        } catch (const std::exception&) {
                            *failed = true;
                            throw;
                        }
                        retry_buses.erase(bus);
                    },
                    "DevMgr onTimer 2");
            },
            "DevMgr onTimer 1");
    }
    chain.set_executor(queue_executor());
    chain
        .then(
            [this, failed](future<void> last) {
                try {
                    last.get();
                } catch (const std::exception&) {
                    *failed = true;
                }
                finish_retry_cycle(*failed);
            },
            "")
        .ignore();
}

void DeviceManager::finish_retry_cycle(bool failed) {
    if (!failed) {
        retry_count = 0;
        // Buses that failed while this cycle ran get a sequence of their own.
        if (!retry_buses.empty() || stack_missing) start_retry_timer(1);
        return;
    }
    const u32 count = retry_count + 1;
    if (count <= kMaxRetryCycles) {
        start_retry_timer(count);
        return;
    }
    auto give_up = [] {
        set_last_error(ErrorCode::MeridanMaxRetryAttempts,
                       "Meridan device enumeration failed after max retry attempts", 0);
    };
    give_up();
    report_unreported_error("MeridanBus");
    retry_count = 0;
    retry_buses.clear();
    // A subscriber served on this thread may have left another error.
    give_up();
    report_unreported_error("DeviceManager::add_bus_async retry failed all attempts");
}

void DeviceManager::remove_bus(std::shared_ptr<IHardwareBus> bus) {
    if (!bus) return;
    // A layer of the stack passes some devices of the bus it wraps through
    // as they are: those answer the wrapped bus as their owner.
    std::vector<IHardwareBus*> stack;
    for (auto layer = bus; layer; layer = wrapped_bus(layer))
        stack.push_back(layer.get());
    std::vector<std::shared_ptr<IHardwareDevice>> victims;
    for (const auto& [path, entry] : device_map) {
        IHardwareBus* owner = entry.hardware->owner().lock().get();
        if (std::find(stack.begin(), stack.end(), owner) != stack.end())
            victims.push_back(entry.hardware);
    }
    for (const auto& hardware : victims)
        onUnplug(hardware);
    known_buses.erase(bus);
    retry_buses.erase(bus);
    attached_buses.erase(bus);
    Subscriber<IIHardwareBus::PlugUnplug>::unsubscribe(
        std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(bus));
}

void DeviceManager::drop_top_buses() {
    const auto buses = top_buses;
    for (const auto& bus : buses)
        remove_bus(bus);
    top_buses.clear();
}

future<void> DeviceManager::reconnect_buses() {
    // A running pass connects again when it ends: two passes never overlap.
    if (connecting.valid()) {
        repeat_requested = true;
        return make_ready_future();
    }
    if (!initialised) return make_ready_future();
    future<void> rebuilt = rebuild_stack();
    rebuilt.set_executor(queue_executor());
    future<void> handled = rebuilt.then(
        [this](future<void> done) {
            try {
                done.get();
            } catch (const std::exception&) {
                // No bus is left to hear a plug: the retry timer builds the
                // stack again.
                retry_soon();
            }
        },
        "DevMgr reconnect");
    handled.set_executor(immediate_executor());
    return handled.then([](future<void> done) { done.ignore(); }, "ignore exceptions");
}

future<void> DeviceManager::rebuild_stack() {
    drop_top_buses();
    future<void> pass;
    try {
        pass = connectToHardwareBussesSerialized();
    } catch (const std::exception&) {
        // The stack could not be built.
        pass = make_exceptional_future(std::current_exception());
    }
    pass.set_executor(queue_executor());
    return pass.then(
        [this](future<void> done) {
            stack_missing = true;
            done.get();
            stack_missing = false;
        },
        "DevMgr rebuild stack");
}

void DeviceManager::replug_after(std::shared_ptr<IHardwareBus> bus, future<void> enumerated) {
    enumerated.set_executor(queue_executor());
    enumerated
        .then(
            [this, bus](future<void> done) {
                done.ignore();
                if (known_buses.count(bus) == 0) return;
                std::set<std::string> seen;
                for (const auto& hardware : bus->devices()) {
                    if (!seen.insert(hardware->path()).second) continue;
                    try {
                        onPlugHandler(hardware).ignore();
                    } catch (const std::exception&) {
                        // As on a plug event: this device is left out.
                    }
                }
            },
            "DevMgr enumerated again")
        .ignore();
}

void DeviceManager::onPowerChange(bool on) {
    if (on) return;
    const auto buses = known_buses;
    for (const auto& bus : buses)
        replug_after(bus, bus->enumerate_async());
    for (const auto& [path, entry] : device_map)
        entry.device->reconnect();
}

void DeviceManager::onActiveChanged(bool value) {
    if (!value) return;
    const auto buses = known_buses;
    for (const auto& bus : buses)
        replug_after(bus, bus->enumerate_async());
}

} // namespace tarnic
