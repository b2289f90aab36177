#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "async/config_store.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/job_queue.h"
#include "async/producer.h"
#include "async/timer.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

namespace detail {
// The fixed periods of the manager. Tests shorten them; the library never
// changes them.
struct ManagerPeriods {
    // First delay of the retry of failed child buses; later delays are this
    // shifted left by the retry count.
    std::atomic<int> retry_base_ms{2000};
};
ManagerPeriods& manager_periods();

// Makes the timer of the retries: the library's own timer unless a test put
// one of its own in place, which then keeps the time of the retries itself.
using RetryTimerFactory = std::function<std::shared_ptr<ITimer>(int tag)>;
// Returns the factory it replaces; an empty one restores the library's timer.
RetryTimerFactory set_retry_timer_factory(RetryTimerFactory factory);
std::shared_ptr<ITimer> make_retry_timer(int tag);
} // namespace detail

// The one object that owns the hardware buses, the hardware devices found on
// them and the device objects made for them. Always owned by std::shared_ptr
// (it hands out weak references to itself). Its state is touched only by
// jobs on its one worker "tarnic internal jobs", so it carries no lock; the
// software id and the active flag, read from any thread, are atomic.
//
// Implemented in device_manager.cpp (object and public operations),
// device_manager_buses.cpp (lazy start, connection passes, buses, retry) and
// device_manager_plug.cpp (plugged devices).
class DeviceManager : public IDeviceManager,
                      public Subscriber<IIHardwareBus::PlugUnplug>,
                      public Subscriber<IIDeviceManager::ActiveChanged>,
                      public Subscriber<IITimer::TimerEvent>,
                      public Subscriber<IIDevice::AttributeChange>,
                      public std::enable_shared_from_this<DeviceManager> {
public:
    static constexpr int kRetryTimerTag = 1;
    // Failed retry cycles after which the failed child buses are forgotten.
    static constexpr u32 kMaxRetryCycles = 9;

    // Starts no thread and touches no bus.
    DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;
    // Removes every device whose arrival was published, whichever bus it
    // came from, then stops the job queue.
    ~DeviceManager() override;

    // IIDeviceManager, in slot order.
    future<void> shutdown_async() override;
    future<DeviceList> devices_async() override;
    future<DeviceList> devices_on_bus_async(std::shared_ptr<IDevice> bus) override;
    future<void> set_persist_async(std::string folder) override;
    void set_software_id(int id) override;
    int software_id() override;
    bool config_default(ConfigItem item, bool& value) override;
    bool config_default(ConfigItem item) override;
    bool config_get(ConfigItem item, bool& value) override;
    bool config_get(ConfigItem item) override;
    future<void> config_set_async(ConfigItem item, bool value) override;
    future<void> config_set_blob_async(u32 key, ConfigBlob blob) override;
    std::map<int, ConfigBlob> config_blobs() override;
    bool is_active() override;
    future<void> set_active_async(bool active) override;
    void report_unreported_error(const char* context) override;
    void report_sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                             std::string text, bool flag) override;
    DeviceList devices() override;
    DeviceList devices_on_bus(std::shared_ptr<IDevice> bus) override;
    bool set_persist(std::string folder) override;
    bool set_active(bool active) override;
    bool config_set(ConfigItem item, bool value) override;

    // The manager's own steps, in slot order. Each runs on the worker.
    virtual future<void> connectToHardwareBussesSerialized();
    virtual future<void> connectToHardwareBussesWithRepeat();
    virtual future<void> connectToHardwareBusses();
    // The device object for an accepted hardware device.
    virtual std::shared_ptr<IDevice> make_device(std::shared_ptr<IHardwareDevice> hardware,
                                                 u32 skip_receiver_check, u32 product_id);
    virtual future<void> add_bus_async(std::shared_ptr<IHardwareBus> bus);
    // A bus that a device is or became; a failed enumeration is retried.
    virtual future<void> add_child_bus_async(std::shared_ptr<IHardwareBus> bus);
    // Removes every device whose hardware device belongs to `bus` (children
    // first) and forgets the bus.
    virtual void remove_bus(std::shared_ptr<IHardwareBus> bus);

    // Posts the lazy start: joins a running connection pass, answers at once
    // once started, or starts the first pass.
    future<void> lazyInit();
    // After a configuration change that needs new buses. Never fails; a
    // stack that cannot be built is built again by the retry timer.
    future<void> reconnect_buses();
    // Handling of one hardware device a bus listed or plugged.
    future<void> onPlugHandler(std::shared_ptr<IHardwareDevice> hardware);
    bool is_enabled_by_config(const std::shared_ptr<IHardwareDevice>& hardware) const;
    // Whether the device's bus, or a layer over it, is still attached.
    bool from_attached_bus(const std::shared_ptr<IHardwareDevice>& hardware) const;
    // The hardware device a protocol device is made over.
    std::shared_ptr<IHardwareDevice>
    wrap_second_protocol(std::shared_ptr<IHardwareDevice> hardware);
    // The bus face of a device; null when it is no bus.
    static std::shared_ptr<IHardwareBus> bus_of(const std::shared_ptr<IDevice>& device);
    // The hardware device kept for a path was removed and cannot reopen.
    static bool was_pulled_out(const std::shared_ptr<IHardwareDevice>& hardware);

    // Handlers.
    void onPlug(std::shared_ptr<IHardwareDevice> device) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override;
    void onPowerChange(bool on) override;
    void onActiveChanged(bool active) override;
    void onTimerEvent(int tag) override;
    void onBecomeAccessoryBus(std::shared_ptr<IDevice> device) override;

    // Slots of the product ids of the maker's receivers; 0 for any other id.
    static u32 receiver_slots(u32 product_id);

protected:
    // The ArrivalRemoval producer's hook: a new subscriber starts the manager.
    void on_subscribe(IIDeviceManager::ArrivalRemoval* subscriber) override;
    using Producer<IIDeviceManager::ActiveChanged>::on_subscribe;
    using Producer<IIDeviceManager::ConfigChanged>::on_subscribe;
    using Producer<IIDeviceManager::UnreportedError>::on_subscribe;
    using Producer<IIDeviceManager::SentryEvent>::on_subscribe;

    // Executors for continuations and subscriptions: a step runs only while
    // the manager lives. Throw std::bad_weak_ptr when it is no longer owned.
    executor queue_executor();
    executor immediate_weak_executor();

    // Bodies of the configuration, persist-folder and activity jobs.
    future<void> apply_config(ConfigItem item, bool value);
    future<void> apply_blob(u32 key, ConfigBlob blob);
    void apply_persist_path(std::string folder);
    void apply_active(bool active);

    // One device map entry: the hardware device the device object was made
    // over (after wrapping) and the device object.
    struct Entry {
        std::shared_ptr<IHardwareDevice> hardware;
        std::shared_ptr<IDevice> device;
    };

    // Every device of the map, in path order.
    DeviceList listed_devices() const;
    // The store every device is made with.
    std::shared_ptr<Configuration> current_configuration() const { return current_config; }

private:
    // Takes a device out of the map and its bus out of the stack, and
    // publishes its removal.
    void drop_device(std::map<std::string, Entry>::iterator found);
    // A single-use future on a shared future's state.
    static future<void> follow(const shared_future<void>& shared);
    future<void> lazy_init_body();
    void drop_top_buses();
    // Drops the bus stack and connects anew; fails when the new stack cannot
    // be built, which leaves stack_missing set.
    future<void> rebuild_stack();
    // Starts the retry sequence, or takes a running one back to its first
    // delay.
    void retry_soon();
    // Hands the devices a bus lists after `enumerated` to the plug handler.
    void replug_after(std::shared_ptr<IHardwareBus> bus, future<void> enumerated);
    void start_retry_timer(u32 count);
    void finish_retry_cycle(bool failed);
    u8 cached(ConfigItem item) const;

    shared_future<void> connecting;
    bool repeat_requested = false;
    bool initialised = false;
    std::atomic<int> software_id_value{0};
    std::atomic<bool> active{true};
    std::string persist_folder;
    std::shared_ptr<Configuration> current_config;
    std::shared_ptr<Configuration> default_config;
    job_queue jobs;
    // Keyed by the path of the hardware device as its bus reported it. Path
    // order is byte order: std::string compares its bytes as unsigned chars,
    // a prefix first.
    std::map<std::string, Entry> device_map;
    std::set<std::shared_ptr<IHardwareBus>> known_buses;
    std::set<std::shared_ptr<IHardwareBus>> top_buses;
    // Items 0, 1, 2, 3, 5, 6, 8, 9, 12, 7 and 13, in this order.
    std::array<u8, 11> config_flags{};
    std::shared_ptr<ITimer> retry_timer;
    u32 retry_count = 0;
    std::set<std::shared_ptr<IHardwareBus>> retry_buses;
    // A reconnection's stack could not be built: no bus hears a plug until
    // a retry cycle (or the next change) builds one.
    bool stack_missing = false;
    // Buses added and not removed since: an enumeration that completes after
    // its bus (or the bus's device) was removed plugs nothing and is not
    // retried.
    std::set<std::shared_ptr<IHardwareBus>> attached_buses;
    // For every bus listing whose devices are still being plugged one job at
    // a time, the paths unplugged since it was taken.
    std::set<std::shared_ptr<std::set<std::string>>> open_listings;
    weak_executor_from_this<DeviceManager> internal;
    weak_executor_from_this<DeviceManager> immediate;
};

} // namespace tarnic
