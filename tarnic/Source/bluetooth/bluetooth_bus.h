#pragma once

#include <memory>
#include <string>

#include "async/executors.h"
#include "async/producer.h"
#include "async/types.h"

namespace tarnic {

class IBluetoothDevice;

// A bus of Bluetooth devices that the system's stack has paired. It lists no
// hardware device itself: it tells which Bluetooth device stands behind a HID
// device path and follows the radios. Slot order matters.
class IIBluetoothBus {
public:
    // Radios are named by the lower-case path of their device interface.
    class RadioArrivalRemovalInternal {
    public:
        virtual void onRadioArrival(std::string /*radio*/) {}
        virtual void onRadioRemoval(std::string /*radio*/) {}
        virtual ~RadioArrivalRemovalInternal() = default;
    };

    class RadioArrivalRemovalExternal {
    public:
        virtual void onRadioArrival(std::string /*radio*/) {}
        virtual void onRadioRemoval(std::string /*radio*/) {}
        virtual ~RadioArrivalRemovalExternal() = default;
    };

    virtual ~IIBluetoothBus() = default;
    // Empty when the path belongs to no Bluetooth device the bus knows.
    virtual std::shared_ptr<IBluetoothDevice> device_for_path(std::string path) = 0;
    // `record` is the broadcast record the system delivered with `event_code`
    // (a DEV_BROADCAST_HDR on Windows).
    virtual void on_device_change(u32 /*event_code*/, const void* /*record*/) {}
};

// The internal event moves work from the window thread to the bus's queue;
// outside subscribers take the external one.
class IBluetoothBus : public IIBluetoothBus,
                      public virtual IJobQueueAccess,
                      public Producer<IIBluetoothBus::RadioArrivalRemovalInternal>,
                      public Producer<IIBluetoothBus::RadioArrivalRemovalExternal> {
public:
    ~IBluetoothBus() override = default;
};

} // namespace tarnic
