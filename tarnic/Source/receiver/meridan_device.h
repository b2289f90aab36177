#pragma once

#include <memory>

#include "async/future.h"
#include "device/hardware_device.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

// The hardware device of one device paired to a receiver: it has no transport
// of its own and reaches its device through the receiver. Here only the
// receiver-backed operations that a protocol device calls after casting its
// hardware device; the transport face comes with the receiver bus.
class MeridanDevice : public IHardwareDevice, public std::enable_shared_from_this<MeridanDevice> {
public:
    // The pairing records, read from the receiver; a receiver that is gone
    // fails them with DeviceRemoved.
    future<TavrelPairing::Info> tavrel_pairing_info_async();
    future<PairingInfo> pairing_info_async();
    // Sets the receiver's SP bit once per receiver.
    future<void> set_receiver_sp_bit_async();
    future<void> shutdown_receiver_async();
};

} // namespace tarnic
