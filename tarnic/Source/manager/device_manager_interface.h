#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/config_store.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/error_code.h"

namespace tarnic {

class IDevice;

// The devices a manager holds, in the order of their hardware devices' paths.
using DeviceList = std::vector<std::shared_ptr<IDevice>>;

// The device manager as devices, buses and clients reach it. Slot order
// matters: it is the order of the table of virtual operations. The blocking
// forms wait for their asynchronous twin, whose job runs on the manager's one
// worker, so they must not be called on that worker.
class IIDeviceManager {
public:
    class ArrivalRemoval {
    public:
        virtual void onDeviceArrival(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onDeviceRemoval(std::shared_ptr<IDevice> /*device*/) {}
        virtual ~ArrivalRemoval() = default;
    };

    class ActiveChanged {
    public:
        virtual void onActiveChanged(bool /*active*/) {}
        virtual ~ActiveChanged() = default;
    };

    class ConfigChanged {
    public:
        virtual void onConfigChanged(ConfigItem /*item*/, bool /*value*/) {}
        virtual ~ConfigChanged() = default;
    };

    // A failure that had nobody to report it to: the context and the last
    // error of the thread that met it. Both texts live for the call only.
    class UnreportedError {
    public:
        virtual void onUnreportedError(const char* /*context*/, ErrorCode /*code*/,
                                       const char* /*message*/, unsigned long /*system_error*/) {}
        virtual ~UnreportedError() = default;
    };

    class SentryEvent {
    public:
        // Any value passes through; these are the ones the library reports.
        enum class Severity : u32 {
            Error = 3,
        };
        enum class Category : u32 {
            // A device that stopped answering, or came back.
            DeviceResponse = 1,
            HidWrite = 2,
        };

        virtual void onSentryEvent(Severity /*severity*/, Category /*category*/,
                                   std::string /*text*/, bool /*flag*/) {}
        virtual ~SentryEvent() = default;
    };

    virtual ~IIDeviceManager() = default;
    // Shuts every device down; the buses and the queue keep running.
    virtual future<void> shutdown_async() = 0;
    // The first request starts the manager (connects its buses).
    virtual future<DeviceList> devices_async() = 0;
    // The devices on the bus face of `bus` (a device that is also a bus);
    // empty when it is no bus. Starts nothing.
    virtual future<DeviceList> devices_on_bus_async(std::shared_ptr<IDevice> bus) = 0;
    // The folder of the devices' response caches and of the buses' files.
    virtual future<void> set_persist_async(std::string folder) = 0;
    // 1 to 15 becomes the software id; any other value draws one from 10 to 14.
    virtual void set_software_id(int id) = 0;
    // The software id that devices made from now on start with.
    virtual int software_id() = 0;
    // The out-parameter forms write the value and answer true.
    virtual bool config_default(ConfigItem item, bool& value) = 0;
    virtual bool config_default(ConfigItem item) = 0;
    virtual bool config_get(ConfigItem item, bool& value) = 0;
    virtual bool config_get(ConfigItem item) = 0;
    // Publishes ConfigChanged when the value changed; a change of a bus item
    // reconnects the buses.
    virtual future<void> config_set_async(ConfigItem item, bool value) = 0;
    // Stores the blob under a product id and always reconnects the buses.
    virtual future<void> config_set_blob_async(u32 key, ConfigBlob blob) = 0;
    virtual std::map<int, ConfigBlob> config_blobs() = 0;
    virtual bool is_active() = 0;
    // Publishes ActiveChanged unless the old and the new value are both false.
    virtual future<void> set_active_async(bool active) = 0;
    // Publishes UnreportedError with the calling thread's last error when its
    // code is not 0.
    virtual void report_unreported_error(const char* context) = 0;
    virtual void report_sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                                     std::string text, bool flag) = 0;
    // Blocking twins. The lists come back empty with the thread's last error
    // set on failure; the others answer true when the job succeeded, else
    // false with the thread's last error.
    virtual DeviceList devices() = 0;
    virtual DeviceList devices_on_bus(std::shared_ptr<IDevice> bus) = 0;
    virtual bool set_persist(std::string folder) = 0;
    virtual bool set_active(bool active) = 0;
    virtual bool config_set(ConfigItem item, bool value) = 0;
};

// The manager with its five event producers and its executor, the job queue
// "tarnic internal jobs": one worker, must not block.
class IDeviceManager : public IIDeviceManager,
                       public virtual IJobQueueAccess,
                       public Producer<IIDeviceManager::ArrivalRemoval>,
                       public Producer<IIDeviceManager::ActiveChanged>,
                       public Producer<IIDeviceManager::ConfigChanged>,
                       public Producer<IIDeviceManager::UnreportedError>,
                       public Producer<IIDeviceManager::SentryEvent> {
public:
    ~IDeviceManager() override = default;
};

} // namespace tarnic
