#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

class DeviceManager;

// The library's entry point. Does no device work itself: every operation
// takes the one device manager, making it on first need, and calls the same
// operation on it. Subscriptions are passed on to the manager's producers, so
// this object's own subscriber maps stay empty.
//
// Once marked shutting down (until reset), or while being destroyed, no
// manager is handed out: operations throw TarnicExceptionShuttingDown, return
// a future failed with it, or return an empty or false result (refusals
// because of the shutting-down mark leave last error 72).
class CTarnic : public IDeviceManager {
public:
    CTarnic();
    CTarnic(const CTarnic&) = delete;
    CTarnic& operator=(const CTarnic&) = delete;
    // Drops the manager without shutting it down; the manager's own
    // destructor removes its buses (when this was its last owner).
    ~CTarnic() override;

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
    // Throws at once when no manager can be had.
    future<void> config_set_blob_async(u32 key, ConfigBlob blob) override;
    std::map<int, ConfigBlob> config_blobs() override;
    bool is_active() override;
    future<void> set_active_async(bool active) override;
    // These two never make a manager.
    void report_unreported_error(const char* context) override;
    void report_sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                             std::string text, bool flag) override;
    DeviceList devices() override;
    DeviceList devices_on_bus(std::shared_ptr<IDevice> bus) override;
    bool set_persist(std::string folder) override;
    // The manager's answer; false with last error 72 when no manager.
    bool set_active(bool active) override;
    bool config_set(ConfigItem item, bool value) override;

    // The manager's executor (its job queue); the immediate executor when no
    // manager can be had.
    executor get_executor() const override;

    // Relayed to the manager's producer of the same event (subscribe makes
    // the manager; unsubscribe never does). Without a manager they do nothing.
    void subscribe(ArrivalRemoval* subscriber, executor ex) override;
    void unsubscribe(ArrivalRemoval* subscriber) override;
    void subscribe(ActiveChanged* subscriber, executor ex) override;
    void unsubscribe(ActiveChanged* subscriber) override;
    void subscribe(ConfigChanged* subscriber, executor ex) override;
    void unsubscribe(ConfigChanged* subscriber) override;
    void subscribe(UnreportedError* subscriber, executor ex) override;
    void unsubscribe(UnreportedError* subscriber) override;
    void subscribe(SentryEvent* subscriber, executor ex) override;
    void unsubscribe(SentryEvent* subscriber) override;

    // The manager, made on first need; empty when shutting down or destroyed.
    std::shared_ptr<DeviceManager> device_manager();
    // The manager if one exists, whatever the shutting-down mark; never makes
    // one.
    std::shared_ptr<DeviceManager> current_manager();

    // The manager's producers, sharing the ownership of the whole manager:
    // it lives as long as the returned pointer. Empty without a manager.
    std::shared_ptr<Producer<ArrivalRemoval>> arrival_removal_producer();
    std::shared_ptr<Producer<ActiveChanged>> active_changed_producer();
    std::shared_ptr<Producer<UnreportedError>> unreported_error_producer();
    std::shared_ptr<Producer<SentryEvent>> sentry_event_producer();

    // From now on no manager is handed out, until reset.
    void begin_shutdown();
    // Takes the manager out, clears the shutting-down mark, then shuts the
    // old manager down and waits for it. Not to be called on the manager's
    // worker.
    void reset();
    // begin_shutdown, then reset.
    void shutdown_and_reset();

private:
    std::shared_ptr<DeviceManager> manager();

    std::shared_ptr<DeviceManager> manager_ptr;
    std::mutex manager_mutex;
    std::atomic<bool> shutting_down{false};
    std::atomic<bool> destroyed{false};
};

// The library's one entry object.
extern CTarnic g_tarnic;

} // namespace tarnic
