#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/enum_texts.h"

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

// The authentication byte of an advertisement, passed on unchanged.
union AuthenticationMethod {
    Byte value = 0;
};
} // namespace TavrelPairing

// A multi-device wireless receiver as a client sees it: its paired devices,
// its own protocol device, its register operations and its events. Objects
// are owned through std::shared_ptr<IReceiver>.
//
// Synchronous operations wait on the calling thread and return false (0 for
// pairing_info) with the thread's last error set; asynchronous ones fail
// their future.
class IIReceiver {
public:
    // The enumerations carried by the events hold the receiver's byte as it
    // was reported; only the named values mean something to the library.

    class TavrelDiscovery {
    public:
        enum class State : Byte {};
        enum class ErrorType : Byte {};

        static constexpr const char* kOnDiscoveryDeviceAdvertiseJob =
            "IIReceiver::TavrelDiscovery::onDiscoveryDeviceAdvertise";
        static constexpr const char* kOnDiscoveryStatusChangeJob =
            "IReceiver::TavrelDiscovery::onDiscoveryStatusChange";
        static constexpr const char* kOnDiscoveryDeviceRecoveryJob =
            "IIReceiver::TavrelDiscovery::onDiscoveryDeviceRecovery";

        virtual void
        onDiscoveryDeviceAdvertise(std::shared_ptr<IDevice> /*receiver*/, ProtocolType /*protocol*/,
                                   DeviceType /*device_type*/, int /*product_id*/,
                                   std::string /*address*/, int /*extra1*/, int /*extra2*/,
                                   ::tarnic::TavrelPairing::AuthenticationMethod /*authentication*/,
                                   std::string /*name*/) {}
        virtual void onDiscoveryStatusChange(std::shared_ptr<IDevice> /*receiver*/, State /*state*/,
                                             ErrorType /*error*/) {}
        virtual void onDiscoveryDeviceRecovery(std::shared_ptr<IDevice> /*receiver*/,
                                               ProtocolType /*protocol*/, int /*product_id*/,
                                               std::string /*address*/, int /*extra1*/,
                                               unsigned /*extra3*/, std::string /*name*/) {}
        virtual ~TavrelDiscovery() = default;
    };

    class TavrelPairing {
    public:
        // Completed together with ErrorType None: the device is paired.
        enum class State : Byte { Completed = 2 };
        enum class ErrorType : Byte { None = 0 };
        enum class PassKeyCode : Byte {};

        static constexpr const char* kOnPairingStatusChangeJob =
            "IIReceiver::TavrelPairing::onPairingStatusChange";
        static constexpr const char* kOnPassKeyDisplayJob =
            "IIReceiver::TavrelPairing::onPassKeyDisplay";
        static constexpr const char* kOnPassKeyEntryJob =
            "IIReceiver::TavrelPairing::onPassKeyEntry";

        virtual void onPairingStatusChange(std::shared_ptr<IDevice> /*receiver*/,
                                           std::string /*address*/, int /*slot*/, State /*state*/,
                                           ErrorType /*error*/) {}
        virtual void onPassKeyDisplay(std::shared_ptr<IDevice> /*receiver*/,
                                      std::string /*address*/, std::vector<Byte> /*passkey*/) {}
        virtual void onPassKeyEntry(std::shared_ptr<IDevice> /*receiver*/, std::string /*address*/,
                                    PassKeyCode /*code*/) {}
        virtual ~TavrelPairing() = default;
    };

    class DfuControlTimeout {
    public:
        static constexpr const char* kOnDfuControlTimeoutJob =
            "IIReceiver::DfuControlTimeout::onDfuControlTimeout";

        virtual void onDfuControlTimeout(std::shared_ptr<IDevice> /*receiver*/) {}
        virtual ~DfuControlTimeout() = default;
    };

    class LockingChange {
    public:
        // Open: the receiver's pairing lock is open; any other value: not.
        enum class State : Byte { Open = 1 };
        enum class ErrorType : Byte {};

        static constexpr const char* kOnLockingChangeJob =
            "IReceiver::LockingChange::onLockingChange";

        virtual void onLockingChange(std::shared_ptr<IDevice> /*receiver*/, State /*state*/,
                                     ErrorType /*error*/) {}
        virtual ~LockingChange() = default;
    };

    class RegisterZeroOverwritten {
    public:
        static constexpr const char* kOnRegisterZeroOverwrittenJob =
            "IReceiver::RegisterZeroOverwritten::onRegisterZeroOverwritten";

        virtual void onRegisterZeroOverwritten() {}
        virtual ~RegisterZeroOverwritten() = default;
    };

    // Firmware-update control (register 0xF5).
    struct DfuControlInfo {
        bool enabled = false;
        u32 param1 = 30;
        u32 param2 = 1;

        friend bool operator==(const DfuControlInfo&, const DfuControlInfo&) = default;
    };

    // Firmware information (register 0xF4).
    struct FirmwareInfo {
        u32 field1 = 0;
        u32 field2 = 0;
        u32 field3 = 0;
        u32 field4 = 0;
        std::vector<Byte> data;

        friend bool operator==(const FirmwareInfo&, const FirmwareInfo&) = default;
    };

    virtual ~IIReceiver() = default;

    // The protocol devices of the devices paired to this receiver.
    virtual std::vector<std::shared_ptr<IDevice>> devices() = 0;
    // The receiver's own protocol device.
    virtual std::shared_ptr<IDevice> device() = 0;
    // Reads one activity byte per pairing slot into the paired devices.
    virtual bool refresh_activity() = 0;
    virtual u32 slot_count() = 0;
    // The pairing value of slot `index`, 1 to 6; 0 on failure (another index
    // sends nothing and fails with Kxp10InvalidParamValue).
    virtual u32 pairing_info(int index) = 0;
    // 0, 1 or 2 from the receiver's product id; receivers without hardware
    // answer 3, which no receiver-type test accepts.
    virtual u32 receiver_kind() = 0;
    // Whether the last locking notification said the pairing lock is open.
    virtual bool is_locking_open() = 0;
    virtual bool set_register_b2_action1() = 0;
    virtual bool set_register_b2_action7() = 0;
    virtual bool set_register_b2_action2() = 0;
    virtual bool set_register_action3(u8 value) = 0;
    // `value` (may be null) receives answer byte 4, or 0 on failure.
    virtual bool read_register_c0(u32* value) = 0;
    // Sends `second` before `first`.
    virtual bool set_register_c0(u8 first, u8 second) = 0;
    // `address`: six bytes as lowercase hexadecimal pairs separated by colons.
    virtual bool set_register_c1_action1(std::string address, u8 p0, u8 p1) = 0;
    virtual bool set_register_c1_action2() = 0;
    virtual bool set_register_c1_action3(u8 value) = 0;
    // Addressed to `device_index` instead of the receiver.
    virtual bool set_register_f0(u8 device_index, u8 p0, u8 p1, u8 p2) = 0;
    virtual future<DfuControlInfo> read_dfu_control() = 0;
    // Awaits no answer.
    virtual future<void> set_dfu_control(u8 control, std::vector<Byte> parameters) = 0;
    // Up to 16 data bytes; `status` receives answer byte 4.
    virtual bool set_register_f7(std::vector<Byte> data, u8* status) = 0;
    virtual bool set_register_f8(std::vector<Byte> data, u8* status) = 0;
    virtual bool read_register_f9(u8* b0, u8* b1, u8* b2) = 0;
    virtual bool set_register_f9(u8 value) = 0;
    virtual bool set_register_fa(u8 value) = 0;
    // The answer bytes from byte 4 up to the first zero byte.
    virtual future<std::vector<Byte>> read_register_fb_async() = 0;
    // `bytes` may be null; the read is made all the same.
    virtual bool read_register_fb(std::vector<Byte>* bytes) = 0;
    virtual future<FirmwareInfo> read_firmware_info_async(u8 selector) = 0;
};

// Base of every receiver implementation: one event producer per event class.
// Subscribing starts nothing; only a receiver bus publishes.
class IReceiver : public IIReceiver,
                  public Producer<IIReceiver::TavrelDiscovery>,
                  public Producer<IIReceiver::TavrelPairing>,
                  public Producer<IIReceiver::DfuControlTimeout>,
                  public Producer<IIReceiver::LockingChange>,
                  public Producer<IIReceiver::RegisterZeroOverwritten> {
public:
    ~IReceiver() override = default;
};

} // namespace tarnic
