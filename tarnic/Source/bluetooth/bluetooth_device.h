#pragma once

#include <memory>
#include <string>

#include "async/executors.h"
#include "async/producer.h"
#include "async/types.h"

namespace tarnic {

class IBluetoothBus;

// The Bluetooth view of one device, known by its address: connection, radio,
// name and pairing. Reports still travel through the device's HID
// collections. Slot order matters.
class IIBluetoothDevice {
public:
    class BtConnect {
    public:
        virtual void onBtConnect(std::string /*radio*/) {}
        virtual void onBtPairingUpdate(std::string /*radio*/) {}
        virtual void onBtDisconnect() {}
        virtual ~BtConnect() = default;
    };

    class BtFastConnect {
    public:
        virtual void onBtFastConnect(std::string /*radio*/) {}
        virtual void onBtFastDisconnect() {}
        virtual ~BtFastConnect() = default;
    };

    class BtUnpair {
    public:
        virtual void onBtUnpair(std::string /*radio*/) {}
        virtual ~BtUnpair() = default;
    };

    // 0
    virtual ~IIBluetoothDevice() = default;
    // 1: the connection state as the device's bus reports it.
    virtual bool is_connected() = 0;
    // 2: the path of the radio the device is paired through, "unknown" while
    // it is not known. `kind` selects whether the device may look it up.
    virtual std::string radio(std::string hint, u32 kind) = 0;
    // 3: whether the check could be made; `radio` is cleared when the radio no
    // longer remembers the device.
    virtual bool verify_pairing(std::string& radio) = 0;
    // 4: "unknown" asks whether the bus knows any radio.
    virtual bool has_radio(std::string radio) = 0;
    // 5: a HardwareType, 2 classic or 3 Bluetooth LE.
    virtual u32 hardware_type() = 0;
    // 6: empty until the device reports one.
    virtual std::string name() = 0;
    // 7: presence; the system's classic devices are always present.
    virtual bool reserved_7() { return true; }
    // 8
    virtual std::weak_ptr<IBluetoothBus> owner() = 0;
    // 9: the two transports of one Bluetooth LE device give the same text.
    virtual std::string address_text() = 0;
};

class IBluetoothDevice : public IIBluetoothDevice,
                         public virtual IJobQueueAccess,
                         public Producer<IIBluetoothDevice::BtConnect>,
                         public Producer<IIBluetoothDevice::BtFastConnect>,
                         public Producer<IIBluetoothDevice::BtUnpair> {
public:
    ~IBluetoothDevice() override = default;
};

} // namespace tarnic
