/*
 * Turns a device manager's arrival and removal events into counts that a benchmark thread can
 * block on. Each event raises its count under the mutex and wakes the waiters, which recheck their
 * own target.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "async/producer.h"
#include "manager/device_manager_interface.h"

namespace tarnic::bench {

// Counts arrivals and removals on the publishing thread.
class Counter : public Subscriber<IIDeviceManager::ArrivalRemoval>,
                public std::enable_shared_from_this<Counter> {
public:
    void onDeviceArrival(std::shared_ptr<IDevice>) override { bump(arrivals); }
    void onDeviceRemoval(std::shared_ptr<IDevice>) override { bump(removals); }

    // `which` must be this object's `arrivals` or `removals`, reread under the mutex at each
    // wake-up. `n` is a running total, because nothing resets the counts.
    void wait(const std::size_t& which, std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return which >= n; });
    }

    std::size_t arrivals = 0;
    std::size_t removals = 0;

private:
    void bump(std::size_t& which) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++which;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
};

} // namespace tarnic::bench
