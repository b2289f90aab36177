#pragma once

#include <memory>
#include <vector>

#include "async/types.h"

namespace tarnic {

class IDevice;

// Pairing record of a device paired to a receiver, passed on whole; the
// library gives its fields no meaning.
struct PairingInfo {
    u32 field1 = 0;
    u32 field2 = 0;
    u32 field3 = 0;

    friend bool operator==(const PairingInfo&, const PairingInfo&) = default;
};

namespace TavrelPairing {
// Pairing record of a device of the receiver's Tavrel kind, passed on whole.
struct Info {
    u8 field1 = 0;
    u32 field2 = 0;
    u32 field3 = 0;
    u32 field4 = 0;
    bool field5 = false;
    u32 field6 = 0;
    u32 field7 = 0;
    u32 field8 = 0;

    friend bool operator==(const Info&, const Info&) = default;
};
} // namespace TavrelPairing

// A multi-device wireless receiver as a client sees it: the part of the
// interface that protocol devices use. Objects are owned through
// std::shared_ptr<IReceiver>.
class IIReceiver {
public:
    virtual ~IIReceiver() = default;
    // The protocol devices of the devices paired to this receiver.
    virtual std::vector<std::shared_ptr<IDevice>> devices() = 0;
    // The receiver's own protocol device.
    virtual std::shared_ptr<IDevice> device() = 0;
    // 0, 1 or 2 from the receiver's product id; receivers without hardware
    // answer 3, which no receiver-type test accepts.
    virtual u32 receiver_kind() = 0;
};

// Base of every receiver implementation.
class IReceiver : public IIReceiver {
public:
    ~IReceiver() override = default;
};

} // namespace tarnic
