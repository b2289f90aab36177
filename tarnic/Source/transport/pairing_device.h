#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "bluetooth/bluetooth_device.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"

namespace tarnic {

class PairingBus;

// One device of the pairing bus: a paired Bluetooth device, reachable or
// not, joined with the hardware device the inner bus offers for it while it
// is present (the primary) and, optionally, a second transport of the same
// device whose reads are forwarded too (the secondary). A device without a
// Bluetooth device is connected from the start and only forwards.
//
// The Bluetooth device's connect and unpair events, and every change of the
// connection state found by is_connected, are handled on the bus's queue;
// fast connects and the inner devices' events at once on their publishing
// thread. The fields are guarded by one lock; no inner device is called and
// nothing is published under it. An attach, a detach and a change of the
// connection state only record what is wanted; one thread at a time brings
// the subscriptions to the primary and what the listeners were told in line
// with it, one whole step after the other.
class PairingDevice : public IHardwareDevice,
                      public Subscriber<IIHardwareDevice::Read>,
                      public Subscriber<IIHardwareDevice::Write>,
                      public Subscriber<IIHardwareDevice::FastDisconnect>,
                      public Subscriber<IIBluetoothDevice::BtConnect>,
                      public Subscriber<IIBluetoothDevice::BtFastConnect>,
                      public Subscriber<IIBluetoothDevice::BtUnpair>,
                      public std::enable_shared_from_this<PairingDevice> {
public:
    static constexpr const char* kUnknownRadio = "unknown";

    static std::shared_ptr<PairingDevice> create(const std::shared_ptr<PairingBus>& bus,
                                                 std::shared_ptr<IHardwareDevice> primary,
                                                 std::string path, u32 product_id, std::string name,
                                                 std::shared_ptr<IBluetoothDevice> bluetooth,
                                                 std::string radio, HardwareType type);
    ~PairingDevice() override;

    // Used by the pairing bus.
    void attach(std::shared_ptr<IHardwareDevice> primary);
    void detach();
    void set_secondary(std::shared_ptr<IHardwareDevice> secondary);
    // Any secondary for an empty argument, else only one of the same path.
    std::shared_ptr<IHardwareDevice> take_secondary(const std::shared_ptr<IHardwareDevice>& match);
    const std::shared_ptr<IBluetoothDevice>& bluetooth_device() const { return bluetooth; }
    std::string radio() const;
    bool radio_available();
    void set_name_if_empty(const std::string& name);
    // True only when the check was made and found the pairing gone; a check
    // that could not be made keeps the device and is reported.
    bool verify_pairing();
    std::shared_ptr<IHardwareDevice> primary() const;

    // IIHardwareDevice.
    bool is_connected() override;
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool expect_reply) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    void paths(std::vector<std::string>& out) override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    bool is_present() override;
    ProtocolKind protocol_kind() override;

    // Inner hardware devices.
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onFastDisconnect() override;
    // The Bluetooth device.
    void onBtConnect(std::string radio) override;
    void onBtPairingUpdate(std::string radio) override;
    void onBtDisconnect() override;
    void onBtFastConnect(std::string radio) override;
    void onBtFastDisconnect() override;
    void onBtUnpair(std::string radio) override;

protected:
    void on_subscribe(IIHardwareDevice::FastDisconnect* subscriber) override;
    void on_subscribe(IIHardwareDevice::Connect* subscriber) override;
    void on_subscribe(IIHardwareDevice::Read* subscriber) override;
    void on_subscribe(IIHardwareDevice::Write* subscriber) override;

private:
    struct Key {};

public:
    PairingDevice(Key, const std::shared_ptr<PairingBus>& bus, std::string path, u32 product_id,
                  std::string name, std::shared_ptr<IBluetoothDevice> bluetooth, std::string radio,
                  HardwareType type);

private:
    void init();
    // Detaches the primary only while it is `only` (any primary when null).
    void detach_if(const std::shared_ptr<IHardwareDevice>& only);
    // Applies the recorded primary and connection state, unless another
    // thread is at it: that one goes again and applies this change too. A
    // primary whose follow fails is not kept; a failure to follow the one
    // the caller attached goes to the caller once all is in line.
    void settle(const std::shared_ptr<IHardwareDevice>& attached = nullptr);
    // A primary that could not be followed is let go, unless it was attached
    // again meanwhile (`attach` is the attach it came with).
    void undo_attach(const std::shared_ptr<IHardwareDevice>& primary, u64 attach);
    // Follows E of a device taken from `slot`, and leaves it again when it
    // left the slot meanwhile.
    template <class E>
    void follow_kept(const std::shared_ptr<IHardwareDevice>& inner,
                     std::shared_ptr<IHardwareDevice> PairingDevice::*slot);
    void update_radio(const std::string& text);
    // Brings connected to the link state, on the bus's queue.
    void post_state_change();
    void publish_connect(bool up);
    template <class E>
    void follow(const std::shared_ptr<IHardwareDevice>& inner, const executor& ex);
    // An unsubscribe whose hook fails has let go all the same.
    template <class E>
    void leave(const std::shared_ptr<IHardwareDevice>& inner) noexcept;
    executor immediate_source();
    executor bus_source();

    const std::weak_ptr<PairingBus> owner_;
    const executor bus_queue;
    const std::string path_;
    const u32 product_id_;
    const std::shared_ptr<IBluetoothDevice> bluetooth;
    const HardwareType type_;
    const bool gattkx_interface;
    std::atomic<bool> link_up{false};

    // Whether one kind of the inner devices' events is followed for the
    // listeners: in force once a listener's follows held; wanted too while
    // one is under way, so that a primary attached meanwhile is followed.
    struct Forwarding {
        bool on = false;
        u32 trying = 0;
        bool wanted() const { return on || trying != 0; }
    };
    // Ends a listener's follows: in force if they held.
    void tried(Forwarding& forwarding, bool held);

    mutable std::mutex mutex;
    std::shared_ptr<IHardwareDevice> primary_;
    // Counts attaches: a primary attached again is a new attach.
    u64 attaches = 0;
    std::shared_ptr<IHardwareDevice> secondary_;
    bool opened = false;
    bool connected = false;
    Forwarding forwarding_reads;
    Forwarding forwarding_fast_disconnects;
    Forwarding forwarding_writes;
    std::string name_;
    bool name_fetched = false;
    std::string radio_;
    // The primary whose events are followed and whether the listeners were
    // told that it is connected: what settle last applied.
    std::shared_ptr<IHardwareDevice> followed_;
    bool told_up = false;
    u64 changes = 0;
    bool settling = false;
};

} // namespace tarnic
