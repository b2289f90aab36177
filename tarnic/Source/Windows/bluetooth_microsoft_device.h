#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/types.h"
#include "bluetooth/bluetooth_device.h"

namespace tarnic {

class BluetoothMicrosoftBus;

// One Bluetooth device, by address, as the system's stack sees it: its
// connection, radio, name and pairing, and the events the pairing layer
// follows. Reports still travel through its HID collections. Made and kept
// by its bus, which it holds only weakly.
class BluetoothMicrosoftDevice : public IBluetoothDevice,
                                 public std::enable_shared_from_this<BluetoothMicrosoftDevice> {
public:
    // The radio text of a device taken as connected through a radio it does
    // not know.
    static constexpr const char* kUnknownRadio = "unknown";
    // radio() kind that asks for the stored radio alone, without a lookup.
    static constexpr u32 kStoredRadioOnly = 6;

    BluetoothMicrosoftDevice(std::shared_ptr<BluetoothMicrosoftBus> bus, std::string address_text,
                             u64 address, u32 kind);
    ~BluetoothMicrosoftDevice() override;

    // IIBluetoothDevice.
    bool is_connected() override;
    std::string radio(std::string hint, u32 kind) override;
    bool verify_pairing(std::string& radio) override;
    bool has_radio(std::string radio) override;
    u32 hardware_type() override;
    std::string name() override;
    std::weak_ptr<IBluetoothBus> owner() override;
    std::string address_text() override;

    // From the bus: the stack's events and radio removals. A connection,
    // disconnection or removal records the state its events tell, and an
    // answer asked for before it does not override it.
    void notify_connected(std::string radio);
    void notify_disconnected(std::string radio);
    void notify_unpaired(std::string radio);
    void notify_pairing_update(std::string radio);
    // A radio went away: when it is the device's recorded radio (as radio()
    // with kStoredRadioOnly tells), the device is disconnected, in one step
    // with that look; the disconnect is dropped should the device connect
    // again before it goes out.
    void notify_radio_removed(const std::string& radio);

    u64 address() const noexcept { return address_; }

protected:
    // Every new connection subscriber starts the bus.
    void on_subscribe(IIBluetoothDevice::BtConnect* subscriber) override;

private:
    // Records a connection state, from the stack's answer or its event.
    void record_locked(bool connected, std::string radio);
    // Queues the two disconnect events; with a count, they go out only while
    // no connect has come since it was taken.
    void queue_disconnect_locked(std::optional<u64> unless_connected_since);
    // Sends the queued events, in the order they were decided, on this thread
    // unless another thread is sending them already.
    void deliver();

    const std::string address_text_;
    const std::weak_ptr<BluetoothMicrosoftBus> bus_;
    std::mutex mutex_;
    bool connected_ = false;
    bool state_known_ = false;
    std::string radio_;
    // Records of the connection state or its radio, whether answered or
    // announced, and radio removals: an answer asked for before the count
    // moved is stale. The connections the stack announced; the events
    // decided and not yet sent, and whether a thread is sending them (all
    // under the device lock).
    u64 records_ = 0;
    u64 connects_ = 0;
    std::deque<std::function<void()>> outbox_;
    bool delivering_ = false;
    const u64 address_;
    const u32 kind_;
};

} // namespace tarnic
