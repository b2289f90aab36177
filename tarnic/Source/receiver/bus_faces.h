#pragma once

#include <memory>
#include <vector>

#include "device/hardware_bus.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

class IDevice;
class IHardwareDevice;

// IIHardwareBus::devices and IIReceiver::devices have one signature but
// different results, so no class can override both. A bus that is also a
// receiver derives from these two faces instead: each answers its interface's
// `devices` from an operation of its own, which the bus supplies.

class HardwareBusFace : public IHardwareBus {
public:
    std::vector<std::shared_ptr<IHardwareDevice>> devices() final { return hardware_devices(); }
    // The hardware devices the bus reports.
    virtual std::vector<std::shared_ptr<IHardwareDevice>> hardware_devices() = 0;
};

// `Receiver` is IReceiver or a class derived from it (ReceiverStub).
template <class Receiver>
class ReceiverFace : public Receiver {
public:
    std::vector<std::shared_ptr<IDevice>> devices() final { return receiver_devices(); }
    // The protocol devices made for the hardware devices of the bus.
    virtual std::vector<std::shared_ptr<IDevice>> receiver_devices() = 0;
};

} // namespace tarnic
