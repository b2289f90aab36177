#pragma once

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "device/error_code.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// The device list of a simulated bus and the script of its enumerations,
// with plug and unplug. A bus lists what is present; its enumeration can be
// made to fail (a failed future, or an empty list with the last error set)
// or to wait until released. Plug and unplug events are published from the
// calling thread, as a platform bus publishes them from its own thread.
class SimBusFace : public IHardwareBus {
public:
    static constexpr u32 kAlways = std::numeric_limits<u32>::max();
    using Clock = std::chrono::steady_clock;

    // IIHardwareBus.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    future<void> enumerate_async() override;
    shared_future<void> enumerated() override;
    void set_added_future(shared_future<void> added) override;
    void set_persist(std::string folder) override;
    bool needs_combining() override;
    std::vector<std::shared_ptr<IHardwareBus>> secondary_buses() override;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_buses() override;
    void verify_pairings() override;

    // Present without an event: found by the next enumeration. The device is
    // a simulated hardware device owned by this bus.
    std::shared_ptr<SimHardwareDevice> add_device(SimHardwareDevice::Options options);
    void add_device(std::shared_ptr<IHardwareDevice> device);
    // Present and announced.
    std::shared_ptr<SimHardwareDevice> plug(SimHardwareDevice::Options options);
    void plug(std::shared_ptr<IHardwareDevice> device);
    // Announces a device again without changing the list (a second object
    // for a path the bus already lists, say).
    void announce(std::shared_ptr<IHardwareDevice> device);
    // No longer listed, and announced gone; false when the path is unknown.
    bool unplug(const std::string& path);
    void power_change(bool on);

    // The next `times` enumerations fail with `code`.
    void fail_enumerations(u32 times, ErrorCode code = ErrorCode::Failure);
    // The next `times` device lists are empty, with `code` as the calling
    // thread's last error.
    void fail_listings(u32 times, ErrorCode code = ErrorCode::Failure);
    // While on, enumerations wait; release lets every waiting one complete.
    void hold_enumerations(bool on);
    void release_enumerations();

    void set_needs_combining(bool on);
    void add_secondary(std::shared_ptr<IHardwareBus> bus);
    // A non-empty list makes the manager put a pairing bus on top.
    void add_bluetooth(std::shared_ptr<IBluetoothBus> bus);

    // Observation.
    u32 enumerate_count() const;
    std::vector<Clock::time_point> enumerate_times() const;
    bool wait_for_enumerations(u32 n,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    u32 held_count() const;
    // Device lists handed out.
    u32 listing_count() const;
    bool wait_for_listings(u32 n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    u32 verify_count() const;
    std::vector<std::string> persist_folders() const;
    std::shared_ptr<IHardwareDevice> device(const std::string& path) const;

protected:
    // The owner the bus's devices report.
    virtual std::weak_ptr<IHardwareBus> self_bus() = 0;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::shared_ptr<IHardwareDevice>> present;
    u32 enumeration_failures = 0;
    ErrorCode enumeration_code = ErrorCode::Failure;
    u32 listing_failures = 0;
    ErrorCode listing_code = ErrorCode::Failure;
    bool holding = false;
    std::vector<std::shared_ptr<promise<void>>> held;
    std::vector<Clock::time_point> enumerations;
    u32 listings = 0;
    shared_future<void> added;
    bool combining = false;
    std::vector<std::shared_ptr<IHardwareBus>> secondaries;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth;
    u32 verifications = 0;
    std::vector<std::string> folders;
};

// A platform bus: what the manager's bus stack stands on.
class SimBus : public SimBusFace, public std::enable_shared_from_this<SimBus> {
public:
    static std::shared_ptr<SimBus> create();

protected:
    std::weak_ptr<IHardwareBus> self_bus() override;
};

} // namespace tarnic::test
