#include "manager/device_manager.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "async/error_record.h"
#include "device/device.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace detail {
ManagerPeriods& manager_periods() {
    static ManagerPeriods periods;
    return periods;
}

namespace {
std::mutex& retry_timer_mutex() {
    static std::mutex mutex;
    return mutex;
}
RetryTimerFactory& retry_timer_factory() {
    static RetryTimerFactory factory;
    return factory;
}
} // namespace

RetryTimerFactory set_retry_timer_factory(RetryTimerFactory factory) {
    std::lock_guard<std::mutex> lock(retry_timer_mutex());
    std::swap(factory, retry_timer_factory());
    return factory;
}

std::shared_ptr<ITimer> make_retry_timer(int tag) {
    RetryTimerFactory factory;
    {
        std::lock_guard<std::mutex> lock(retry_timer_mutex());
        factory = retry_timer_factory();
    }
    return factory ? factory(tag) : make_timer(tag);
}
} // namespace detail

namespace {

constexpr u32 kMustNotBlock = 1;
constexpr u32 kOneWorker = 1;

int draw_software_id() {
    return std::rand() % 5 + 10;
}

// The item's byte in the configuration cache; -1 for an item not cached.
int cache_slot(int item) {
    switch (item) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 5: return 4;
    case 6: return 5;
    case 8: return 6;
    case 9: return 7;
    case 12: return 8;
    case 7: return 9;
    case 13: return 10;
    default: return -1;
    }
}

// A change of these items needs new buses.
bool reconnects(int item) {
    switch (item) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 12:
    case 13: return true;
    default: return false;
    }
}

} // namespace

DeviceManager::DeviceManager()
    : jobs("tarnic internal jobs", kMustNotBlock, kOneWorker), internal(jobs, this),
      immediate(immediate_executor(), this) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    default_config = std::make_shared<Configuration>();
    for (int item : {0, 1, 2, 3, 7, 5, 6, 8, 9, 12, 13})
        default_config->set(item, (item == 2 || item == 8 || item == 12) ? 1 : 0);
    current_config = std::make_shared<Configuration>(default_config);
    for (int item : {2, 8, 12})
        config_flags[static_cast<std::size_t>(cache_slot(item))] = 1;
    std::srand(static_cast<unsigned>(micros));
    set_executor(jobs);
    software_id_value = draw_software_id();
}

DeviceManager::~DeviceManager() {
    // Removals go out while the queue still exists; the events hold the
    // devices only. A top bus joins the bus set only once its whole listing
    // is through, so the buses attached or known cover what a pass still
    // lists.
    auto buses = top_buses;
    buses.insert(attached_buses.begin(), attached_buses.end());
    buses.insert(known_buses.begin(), known_buses.end());
    for (const auto& bus : buses) {
        try {
            remove_bus(bus);
        } catch (const std::exception&) {
            // What is left of this bus goes with the members.
        }
    }
    // Whatever no bus claims: every published arrival gets its removal.
    while (!device_map.empty()) {
        const std::string path = device_map.begin()->first;
        try {
            onUnplug(device_map.begin()->second.hardware);
        } catch (const std::exception&) {
            // Its removal could not go out; it goes with the map.
        }
        device_map.erase(path);
    }
    // On its own worker the queue leaves the worker to end by itself.
    jobs.stop();
}

executor DeviceManager::queue_executor() {
    return make_weak_executor(jobs, std::weak_ptr<void>(shared_from_this()));
}

executor DeviceManager::immediate_weak_executor() {
    return make_weak_executor(immediate_executor(), std::weak_ptr<void>(shared_from_this()));
}

future<void> DeviceManager::shutdown_async() {
    return async(
        internal,
        [this]() -> future<void> {
            std::vector<future<void>> pending;
            for (auto& [path, entry] : device_map)
                pending.push_back(entry.device->shutdown_async());
            future<void> chain = make_ready_future();
            for (auto& next : pending) {
                chain.set_executor(immediate_executor());
                chain = chain.then(
                    [next = std::move(next)](future<void> before) mutable {
                        before.ignore();
                        return std::move(next);
                    },
                    "");
            }
            return chain;
        },
        "shutdown_async");
}

future<DeviceList> DeviceManager::devices_async() {
    return async(
        internal,
        [this] {
            future<void> started = lazyInit();
            started.set_executor(queue_executor());
            return started.then(
                [this](future<void> done) {
                    done.get();
                    for (const auto& bus : top_buses)
                        bus->verify_pairings();
                    return listed_devices();
                },
                "DevMgr devices lazyInit");
        },
        "DevMgr devices");
}

future<DeviceList> DeviceManager::devices_on_bus_async(std::shared_ptr<IDevice> device) {
    return async(
        internal,
        [this, device = std::move(device)] {
            DeviceList on_bus;
            // A device with accessories is no bus itself: its accessory bus is.
            auto bus = bus_of(device);
            if (!bus) return on_bus;
            for (const auto& [path, entry] : device_map) {
                if (entry.hardware->owner().lock().get() == bus.get())
                    on_bus.push_back(entry.device);
            }
            return on_bus;
        },
        "DevMgr devices_on_bus");
}

future<void> DeviceManager::set_persist_async(std::string folder) {
    return async(
        internal, [this, folder = std::move(folder)] { apply_persist_path(folder); },
        "DevMgr set_persist");
}

void DeviceManager::set_software_id(int id) {
    software_id_value = (id >= 1 && id <= 15) ? id : draw_software_id();
}

int DeviceManager::software_id() {
    return software_id_value;
}

bool DeviceManager::config_default(ConfigItem item, bool& value) {
    value = config_default(item);
    return true;
}

bool DeviceManager::config_default(ConfigItem item) {
    return default_config->get(static_cast<int>(item)) != 0;
}

bool DeviceManager::config_get(ConfigItem item, bool& value) {
    value = config_get(item);
    return true;
}

bool DeviceManager::config_get(ConfigItem item) {
    return current_config->get(static_cast<int>(item)) != 0;
}

future<void> DeviceManager::config_set_async(ConfigItem item, bool value) {
    return async(
        internal, [this, item, value] { return apply_config(item, value); }, "DevMgr config_set");
}

future<void> DeviceManager::config_set_blob_async(u32 key, ConfigBlob blob) {
    return async(
        internal, [this, key, blob = std::move(blob)] { return apply_blob(key, blob); }, "");
}

std::map<int, ConfigBlob> DeviceManager::config_blobs() {
    return current_config->blobs();
}

bool DeviceManager::is_active() {
    return active;
}

future<void> DeviceManager::set_active_async(bool value) {
    return async(
        internal, [this, value] { apply_active(value); }, "DevMgr set_active");
}

void DeviceManager::report_unreported_error(const char* context) {
    const ErrorRecord last = get_last_error();
    if (last.code == ErrorCode::Success) return;
    // Copies: the context may be the caller's and the record changes with
    // the thread's next failure.
    const std::string context_text = context ? context : "";
    const bool has_message = last.message != nullptr;
    const std::string message_text = has_message ? last.message : "";
    const ErrorCode code = last.code;
    const unsigned long value = last.value;
    Producer<IIDeviceManager::UnreportedError>::notify(
        [context_text, has_message, message_text, code,
         value](IIDeviceManager::UnreportedError* subscriber) {
            subscriber->onUnreportedError(context_text.c_str(), code,
                                          has_message ? message_text.c_str() : nullptr, value);
        },
        "DeviceManager::UnreportedError::onUnreportedError");
}

void DeviceManager::report_sentry_event(SentryEvent::Severity severity,
                                        SentryEvent::Category category, std::string text,
                                        bool flag) {
    Producer<IIDeviceManager::SentryEvent>::notify(
        [severity, category, text = std::move(text),
         flag](IIDeviceManager::SentryEvent* subscriber) {
            subscriber->onSentryEvent(severity, category, text, flag);
        },
        "DeviceManager::SentryEvent::onSentryEvent");
}

DeviceList DeviceManager::devices() {
    return wait_result(devices_async());
}

DeviceList DeviceManager::devices_on_bus(std::shared_ptr<IDevice> bus) {
    return wait_result(devices_on_bus_async(std::move(bus)));
}

bool DeviceManager::set_persist(std::string folder) {
    return wait_result(set_persist_async(std::move(folder)));
}

bool DeviceManager::set_active(bool value) {
    return wait_result(set_active_async(value));
}

bool DeviceManager::config_set(ConfigItem item, bool value) {
    return wait_result(config_set_async(item, value));
}

future<void> DeviceManager::apply_config(ConfigItem item, bool value) {
    const int number = static_cast<int>(item);
    const bool old = current_config->get(number) != 0;
    current_config->set(number, value ? 1 : 0);
    const bool changed = old != value;
    const int slot = cache_slot(number);
    if (slot >= 0) config_flags[static_cast<std::size_t>(slot)] = value ? 1 : 0;
    if (changed) {
        Producer<IIDeviceManager::ConfigChanged>::notify(
            [item, value](IIDeviceManager::ConfigChanged* subscriber) {
                subscriber->onConfigChanged(item, value);
            },
            "DeviceManager::ConfigChanged::onConfigChanged");
    }
    if (changed && reconnects(number)) return reconnect_buses();
    return make_ready_future();
}

future<void> DeviceManager::apply_blob(u32 key, ConfigBlob blob) {
    current_config->set_blob(static_cast<int>(key), std::move(blob));
    return reconnect_buses();
}

void DeviceManager::apply_persist_path(std::string folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '/';
    persist_folder = folder;
    for (auto& [path, entry] : device_map) {
        if (auto device = std::dynamic_pointer_cast<Device>(entry.device))
            device->set_cache_directory(folder);
    }
    for (const auto& bus : known_buses)
        bus->set_persist(folder);
}

void DeviceManager::apply_active(bool value) {
    Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
        std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(shared_from_this()),
        queue_executor());
    const bool old = active.exchange(value);
    if (!old && !value) return;
    Producer<IIDeviceManager::ActiveChanged>::notify(
        [value](IIDeviceManager::ActiveChanged* subscriber) { subscriber->onActiveChanged(value); },
        "DeviceManager::ActiveChanged::onActiveChanged");
}

DeviceList DeviceManager::listed_devices() const {
    DeviceList listed;
    listed.reserve(device_map.size());
    for (const auto& [path, entry] : device_map)
        listed.push_back(entry.device);
    return listed;
}

u8 DeviceManager::cached(ConfigItem item) const {
    const int slot = cache_slot(static_cast<int>(item));
    return slot < 0 ? 0 : config_flags[static_cast<std::size_t>(slot)];
}

} // namespace tarnic
