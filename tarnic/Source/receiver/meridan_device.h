#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "device/error_code.h"
#include "device/hardware_device.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

class MeridanBus;

// The hardware device of one device paired to a receiver. It has no
// transport of its own: its receiver bus hands it the receiver's traffic for
// its slot, and it writes through the receiver with its device index (slot +
// 1) in byte 1. The protocol device on top sees byte 1 as 0xFF, as on a
// device attached directly. Always owned through std::shared_ptr; it holds
// its receiver only weakly.
class MeridanDevice : public IHardwareDevice, public std::enable_shared_from_this<MeridanDevice> {
public:
    MeridanDevice(std::shared_ptr<MeridanBus> receiver, int index, u32 product_id, u32 device_type,
                  u32 protocol_type, bool connected);
    ~MeridanDevice() override;

    // IIHardwareDevice.
    bool is_connected() override;
    bool open() override;
    void close() override;
    // Fails without sending for a report shorter than 2 bytes (WriteTooShort),
    // a receiver that is gone (DeviceRemoved), a link that is down or a
    // device that has left its slot (NotConnected), each with the thread's
    // last error set.
    future<void> write(std::vector<Byte> report, bool expect_reply) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    void paths(std::vector<std::string>& out) override;
    u32 product_id() override;
    // Waits for name_async; on a thread that must not block it fails at once
    // (empty, CannotPerformBlockingWriteOnReadThread).
    std::string name() override;
    future<std::string> name_async() override;
    u32 activity() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    void* owner_handle() override;
    bool is_present() override;

    // The pairing records, cached after the first answer; while nothing is
    // cached a receiver that is gone fails them with DeviceRemoved, and a
    // device that has left its slot with NotConnected.
    future<TavrelPairing::Info> tavrel_pairing_info_async();
    future<PairingInfo> pairing_info_async();
    // The receiver sets its SP bit once, however many paired devices ask.
    future<void> set_receiver_sp_bit_async();
    future<void> shutdown_receiver_async();

    // As the connection notification gave them.
    u32 paired_device_type() const { return device_type; }
    u32 paired_protocol() const { return protocol_type; }

    // Fed by the receiver bus.
    // The device is out of its receiver's table (unpaired, replaced in its
    // slot, not kept by a re-enumeration): from now on nothing it writes or
    // reads by its slot reaches the slot's next device. It is not told; the
    // bus's unplug tells the listeners.
    void mark_left();
    void set_activity(u32 value);
    void handle_connect();
    void handle_disconnect();
    void handle_read(std::vector<Byte> report, u32 system_error, u32 length);
    void handle_traffic_read(std::vector<Byte> report, ErrorCode code, u32 system_error);
    void handle_write(std::vector<Byte> report, ErrorCode code, u32 system_error);

protected:
    // The receiver bus listens to its receiver's write traffic from the first
    // Write subscriber of any paired device on.
    void on_subscribe(IIHardwareDevice::Write* subscriber) override;
    using Producer<IIHardwareDevice::FastDisconnect>::on_subscribe;
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::Read>::on_subscribe;

private:
    template <class T>
    struct Cache {
        std::mutex mutex;
        T value{};
        bool valid = false;
    };
    template <class T, class Reader>
    future<T> cached_read(Cache<T>& cache, Reader read);

    const std::string path_value;
    const std::weak_ptr<MeridanBus> receiver;
    const int index;
    const u32 product_id_value;
    const u32 device_type;
    const u32 protocol_type;
    std::atomic<bool> connected;
    std::atomic<bool> absent{false};
    std::atomic<bool> left{false};
    // Written by the receiver bus while the protocol device reads it.
    std::atomic<u32> activity_value{0};
    Cache<TavrelPairing::Info> tavrel_cache;
    Cache<PairingInfo> pairing_cache;
};

} // namespace tarnic
