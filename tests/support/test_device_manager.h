#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/config_store.h"
#include "async/future.h"
#include "async/job_queue.h"
#include "device/device.h"
#include "device/hardware_device.h"
#include "manager/device_manager_interface.h"

namespace tarnic::test {

// A device manager for tests: the manager interface over the real kind of job
// queue ("tarnic internal jobs", one worker, must not block), the manager's
// configuration defaults, and a plain list of the devices it made, without
// buses. Devices are made and removed the way the real manager does it when
// a hardware device is plugged and unplugged.
class TestDeviceManager : public IDeviceManager,
                          public std::enable_shared_from_this<TestDeviceManager> {
public:
    struct SentryRecord {
        SentryEvent::Severity severity;
        SentryEvent::Category category;
        std::string text;
        bool flag;
    };

    // `software_id` 1 to 15 is taken as it is; anything else draws one from
    // 10 to 14 like the real manager.
    static std::shared_ptr<TestDeviceManager> create(int software_id = 10);
    ~TestDeviceManager() override;

    // IIDeviceManager. The device lists hold the devices made here, with no
    // bus and no lazy start.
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

    // The store every device made from now on is given.
    std::shared_ptr<Configuration> configuration() const { return config; }
    std::string persist_directory() const;

    // As on a plug: opens the hardware device (null, with the thread's last
    // error, when that fails), makes the protocol device, initialises it,
    // gives it the persist directory and publishes its arrival. Runs on the
    // job queue and waits there: not to be called on the job queue.
    std::shared_ptr<Device> make_device(std::shared_ptr<IHardwareDevice> hardware);
    // As on an unplug, on the job queue: detaches the device, publishes its
    // removal and drops the manager's reference. Not to be called on the job
    // queue.
    void remove_device(const std::shared_ptr<Device>& device);
    std::vector<std::shared_ptr<Device>> made_devices() const;

    // Runs `work` on the job queue and waits for it; false when the queue
    // refused it. Not to be called on the job queue.
    bool run_on_jobs(std::function<void()> work);
    // Waits until every job posted so far has run.
    bool drain() {
        return run_on_jobs([] {});
    }

    std::vector<SentryRecord> sentry_events() const;

private:
    struct Key {};

public:
    TestDeviceManager(int software_id, Key);

private:
    job_queue jobs;
    std::shared_ptr<Configuration> config;
    mutable std::mutex mutex;
    int swid;
    bool active = true;
    std::string persist;
    std::vector<std::shared_ptr<Device>> made;
    std::vector<SentryRecord> sentries;
};

} // namespace tarnic::test
