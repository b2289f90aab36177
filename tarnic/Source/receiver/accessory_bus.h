#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/executor.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "device/error_code.h"
#include "manager/device_manager_interface.h"
#include "receiver/accessory_bus_interface.h"
#include "receiver/bus_faces.h"
#include "receiver/receiver_stub.h"

namespace tarnic {

class AccessoryDevice;
class Device;

// The bus of the accessories behind a protocol device. Its hardware devices
// are one AccessoryDevice per accessory id (1 to 254) that the parent's
// subdevices feature reports; the parent's reports and write traffic whose
// byte 1 holds an id go to that accessory. It also answers as a receiver
// whose devices are the protocol devices the manager keeps for it, and asks
// the feature to enumerate again each time the manager becomes active.
//
// Holds the parent and the manager weakly and its accessories strongly.
class AccessoryBus : public IAccessoryBus,
                     public HardwareBusFace,
                     public ReceiverFace<ReceiverStub>,
                     public Subscriber<IIDevice::WriteReport>,
                     public Subscriber<IIDeviceManager::ActiveChanged>,
                     public Subscriber<IIDevice::Report>,
                     public std::enable_shared_from_this<AccessoryBus> {
public:
    // Makes the bus of `parent` and subscribes it to the manager's
    // ActiveChanged (nothing when the manager is gone).
    static std::shared_ptr<AccessoryBus> create(std::shared_ptr<IDeviceManager> manager,
                                                std::shared_ptr<Device> parent);

    // Use create: a bus that no std::shared_ptr owns cannot make accessories
    // (on_accessory_change throws std::bad_weak_ptr).
    AccessoryBus(const std::shared_ptr<IDeviceManager>& manager,
                 const std::shared_ptr<Device>& parent);
    ~AccessoryBus() override;

    // IIAccessoryBus. Runs on the parent's read thread. Ids 0 and 255 and
    // above are not accessories and change nothing.
    void on_accessory_change(u32 accessory_id, bool present, bool connected, u32 product_id,
                             const std::string& name, u32 tag) override;

    // The bus's devices: the accessories in ascending id order; an empty list
    // leaves last error Success.
    std::vector<std::shared_ptr<IHardwareDevice>> hardware_devices() override;
    // The receiver's devices: the manager's devices on this bus. Waits for the
    // manager, so on a thread that must not block it fails at once
    // (CannotPerformBlockingWriteOnReadThread); ShuttingDown without a
    // manager, DeviceRemoved without a parent, each with an empty list.
    std::vector<std::shared_ptr<IDevice>> receiver_devices() override;
    // The parent; empty when it is gone.
    std::shared_ptr<IDevice> device() override;

    void subscribe_write();
    void subscribe_active_changed();

    std::shared_ptr<AccessoryDevice> find_accessory(u32 accessory_id);
    // Null erases.
    void set_accessory(u32 accessory_id, std::shared_ptr<AccessoryDevice> accessory);
    std::size_t accessory_count();

    void onReport(const std::vector<Byte>& report, u32 system_error, u32 length,
                  IIDevice::ReportType type) override;
    void onWriteReport(const std::vector<Byte>& report, ErrorCode code, u32 system_error) override;
    void onReadReport(const std::vector<Byte>& report, ErrorCode code, u32 system_error) override;
    void onActiveChanged(bool active) override;

private:
    // The accessory that a parent report is addressed to, if any.
    std::shared_ptr<AccessoryDevice> addressed(const std::vector<Byte>& report);
    void publish(void (IIHardwareBus::PlugUnplug::*handler)(std::shared_ptr<IHardwareDevice>),
                 const std::shared_ptr<AccessoryDevice>& accessory, const char* job_name);

    // Touched only on the manager's single worker.
    bool last_active = false;
    bool active_known = false;

    const std::weak_ptr<Device> parent;
    const std::weak_ptr<IDeviceManager> manager;

    std::mutex table_mutex;
    std::map<u32, std::shared_ptr<AccessoryDevice>> table;

    // The manager's job queue and the immediate executor, the jobs running
    // only while the bus lives; made once the bus is owned.
    const executor queue_inner;
};

} // namespace tarnic
