#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic {

class AccessoryBus;
class Device;

// The hardware device of one accessory behind a parent device. It has no
// transport: its accessory bus hands it the parent's traffic for its id, and
// it writes through the parent with its id as the device index in byte 1.
// The protocol device on top sees byte 1 as 0xFF, as on a device attached
// directly. Always owned through std::shared_ptr.
class AccessoryDevice : public IHardwareDevice,
                        public std::enable_shared_from_this<AccessoryDevice> {
public:
    // Ids 1 to 254 only: 0 and 0xFF address the parent itself and throw
    // Kxp10InvalidParamValue.
    AccessoryDevice(std::shared_ptr<AccessoryBus> bus, std::shared_ptr<Device> parent,
                    u32 accessory_id, bool connected, u32 product_id, std::string name, u32 tag);
    ~AccessoryDevice() override;

    static bool is_accessory_id(u32 id) { return id >= 1 && id <= 254; }

    // IIHardwareDevice.
    bool is_connected() override;
    bool open() override;
    void close() override;
    // Fails without sending for a report shorter than 2 bytes (WriteTooShort),
    // a bus that is gone (DeviceRemoved), a link that is down or an accessory
    // that has left its bus's table (NotConnected) or a parent that is gone
    // (DeviceRemoved, last error untouched).
    future<void> write(std::vector<Byte> report, bool expect_reply) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    void* owner_handle() override;
    bool is_present() override;

    // Whether a report of this identity describes this accessory.
    bool matches(u32 product_id, const std::string& name, u32 tag) const;

    // Fed by the accessory bus.
    // Out of the bus's table (removed, or replaced under its id): from now on
    // nothing it writes reaches the id's next accessory. It is not told; the
    // bus's unplug tells the listeners.
    void mark_left();
    void handle_connect();
    void handle_disconnect();
    void handle_read(std::vector<Byte> report, u32 system_error, u32 length);
    void handle_traffic_read(std::vector<Byte> report, ErrorCode code, u32 system_error);
    void handle_write(std::vector<Byte> report, ErrorCode code, u32 system_error);

protected:
    // The bus listens to the parent's write traffic from the first Write
    // subscriber of any of its accessories on.
    void on_subscribe(IIHardwareDevice::Write* subscriber) override;
    using Producer<IIHardwareDevice::FastDisconnect>::on_subscribe;
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::Read>::on_subscribe;

private:
    const std::string path_value;
    const std::weak_ptr<AccessoryBus> bus;
    const u32 accessory_id;
    const u32 product_id_value;
    const std::string name_value;
    const u32 tag;
    std::atomic<bool> connected;
    std::atomic<bool> absent{false};
    std::atomic<bool> left{false};
};

} // namespace tarnic
