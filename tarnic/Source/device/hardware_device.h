#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/error_code.h"

namespace tarnic {

class IHardwareBus;
class IHardwareDevice;

// Kind of transport behind a hardware device.
enum class HardwareType : u32 {
    USB = 0,
    // A device paired to a receiver.
    Meridan = 1,
    Bluetooth = 2,
    BLE = 3,
    // Found through the Win32 GATT functions.
    Gatt = 4,
    Accessory = 5,
};

// Protocol of a device and of a feature registration. A hardware device
// answers Kxp20 or Tessaran; Kxp10 is found only by probing.
enum class ProtocolKind : u32 {
    Unknown = 0,
    Kxp10 = 1,
    Kxp20 = 2,
    Tessaran = 3,
};

// The two protocols that speak in features, with software ids in byte 3.
inline bool is_kxp20_or_tessaran(u32 protocol) {
    return protocol == static_cast<u32>(ProtocolKind::Kxp20) ||
           protocol == static_cast<u32>(ProtocolKind::Tessaran);
}

// Report kinds are a mask with one bit per kind of report collection. A
// device of one default collection has this kind, with 20-byte reports.
inline constexpr u32 kDefaultReportKind = 2;
inline constexpr u32 kDefaultReportLength = 20;

// The seam between a protocol device and a transport. Slot order matters: it
// is the order of the table of virtual operations.
class IIHardwareDevice {
public:
    // The link to a device reached through something else came up or went
    // down; the argument is the hardware device itself.
    class Connect {
    public:
        virtual void onConnect(std::shared_ptr<IHardwareDevice> /*device*/) {}
        virtual void onDisconnect(std::shared_ptr<IHardwareDevice> /*device*/) {}
        virtual void onAccessDenied() {}
        virtual void onAccessRestored() {}
        virtual ~Connect() = default;
    };

    // The transport learnt that the device is gone, before any bus says so.
    class FastDisconnect {
    public:
        virtual void onFastDisconnect() {}
        virtual ~FastDisconnect() = default;
    };

    // One input report: empty when the read failed, with the system error of
    // the read (0 on success) and the length of the read buffer.
    class Read {
    public:
        virtual void onRead(std::vector<Byte> /*report*/, u32 /*system_error*/, u32 /*length*/) {}
        virtual ~Read() = default;
    };

    // Traffic for monitors: every write attempt with its outcome, and every
    // report seen on the read path.
    class Write {
    public:
        virtual void onWrite(std::vector<Byte> /*report*/, ErrorCode /*code*/,
                             u32 /*system_error*/) {}
        virtual void onTrafficRead(std::vector<Byte> /*report*/, ErrorCode /*code*/,
                                   u32 /*system_error*/) {}
        virtual ~Write() = default;
    };

    // 0
    virtual ~IIHardwareDevice() = default;
    // 1
    virtual bool is_connected() = 0;
    // 2: meaning unassigned; answers 0.
    virtual u32 reserved_2(u32 a, u32 b, u32 c) = 0;
    // 3: true at once when already open and usable; reopens otherwise. False
    // leaves the reason as the thread's last error.
    virtual bool open() = 0;
    // 4: the next open reopens.
    virtual void close() = 0;
    // 5: completes when written or failed (with the failure's exception).
    virtual future<void> write(std::vector<Byte> report, bool expect_reply) = 0;
    // 6: the bus that reported this device (the receiver for a paired one).
    virtual std::weak_ptr<IHardwareBus> owner() = 0;
    // 7: the identity of the device.
    virtual std::string path() = 0;
    // 8: appends every path of the device.
    virtual void paths(std::vector<std::string>& out) = 0;
    // 9: a 16-bit USB product id.
    virtual u32 product_id() = 0;
    // 10, 11
    virtual std::string name() = 0;
    virtual future<std::string> name_async() = 0;
    // 12
    virtual u32 activity() = 0;
    // 13
    virtual HardwareType hardware_type() = 0;
    // 14: 0 when reached directly, pairing slot + 1 behind a receiver.
    virtual u32 device_index() = 0;
    // 15: called under the pending-request lock right before a queued write.
    virtual void reserved_15() = 0;
    // 16: not read by the device core, which keeps its own time-out.
    virtual u32 response_timeout_ms() = 0;
    // 17, 18: a reply to the pending request calls reserved_18(reserved_17()).
    virtual u32 reserved_17() = 0;
    virtual void reserved_18(u32 value) = 0;
    // 19
    virtual void* owner_handle() = 0;
    // 20: asked before the first write after a reply time-out.
    virtual bool is_present() = 0;
    // 21: collections with the same key are one physical device.
    virtual std::string combine_key() = 0;
    // 22, 23: this collection's report-kind bit, and the whole device's.
    virtual u32 report_kind() = 0;
    virtual u32 report_kinds() = 0;
    // 24: length of the reports this collection writes.
    virtual u32 report_length() = 0;
    // 25
    virtual ProtocolKind protocol_kind() = 0;
};

// Base of every hardware device implementation: the four event producers and
// the executor. Implementations are always owned through shared_ptr and refer
// to their bus, receiver or parent only weakly.
class IHardwareDevice : public IIHardwareDevice,
                        public virtual IJobQueueAccess,
                        public Producer<IIHardwareDevice::FastDisconnect>,
                        public Producer<IIHardwareDevice::Connect>,
                        public Producer<IIHardwareDevice::Read>,
                        public Producer<IIHardwareDevice::Write> {
public:
    IHardwareDevice() = default;
    ~IHardwareDevice() override = default;

    // Defaults for the operations a transport need not supply.
    u32 reserved_2(u32 a, u32 b, u32 c) override;
    void paths(std::vector<std::string>& out) override;
    u32 activity() override;
    void reserved_15() override;
    u32 response_timeout_ms() override;
    u32 reserved_17() override;
    void reserved_18(u32 value) override;
    void* owner_handle() override;
    bool is_present() override;
    std::string combine_key() override;
    u32 report_kind() override;
    u32 report_kinds() override;
    u32 report_length() override;
    ProtocolKind protocol_kind() override;
};

} // namespace tarnic
