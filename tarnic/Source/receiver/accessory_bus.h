#pragma once

#include <memory>

#include "device/hardware_bus.h"
#include "receiver/accessory_bus_interface.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

class Device;
class IDeviceManager;

// The bus of the accessories behind a protocol device: a hardware bus whose
// devices are the accessories, that also answers as a receiver. Here only what
// a protocol device calls; the bus itself comes with the accessories.
class AccessoryBus : public IAccessoryBus,
                     public IHardwareBus,
                     public IReceiver,
                     public std::enable_shared_from_this<AccessoryBus> {
public:
    // Makes the bus of `parent` and subscribes it to the manager's
    // ActiveChanged. Empty, with the thread's last error set, when no bus can
    // be made.
    static std::shared_ptr<AccessoryBus> create(std::shared_ptr<IDeviceManager> manager,
                                                std::shared_ptr<Device> parent);
};

} // namespace tarnic
