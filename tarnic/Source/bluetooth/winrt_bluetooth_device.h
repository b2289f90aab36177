#pragma once

// The hardware device of one of the maker's Bluetooth devices reached through
// the Windows Runtime: reports travel over the maker's GATT protocol
// characteristic. Windows only.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/job_queue.h"
#include "bluetooth/winrt_ble_support.h"
#include "bluetooth/winrt_bluetooth_handler_gate.h"
#include "device/hardware_device.h"

namespace tarnic {

class WinRTBluetoothBus;

class WinRTBluetoothDevice : public IHardwareDevice,
                             public std::enable_shared_from_this<WinRTBluetoothDevice> {
public:
    // Touches no Windows Runtime object.
    WinRTBluetoothDevice(std::shared_ptr<WinRTBluetoothBus> bus, std::string path, std::string name,
                         bool is_ble);
    ~WinRTBluetoothDevice() override;

    bool is_connected() override;
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool blocking) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    HardwareType hardware_type() override;
    u32 device_index() override;

    // is_connected's question, without its guess: none when the question was
    // cut short (by a close or by its bound), which says nothing about the
    // connection.
    std::optional<bool> connectionStatus();
    // Records a connection state; a change publishes Connect. The events go
    // out in the order of the changes, perhaps from another thread that is
    // publishing already.
    void setConnected(bool connected);
    // Counts the connection states recorded. Read before asking the
    // platform, it tells an answer that a newer record has overtaken.
    u64 connectionRecords() const;
    // setConnected, unless a state was recorded since `records` was read:
    // an answer asked for before then is stale.
    void setConnectedUnlessRecordedSince(bool connected, u64 records);
    // Runs `step` once the connection events recorded so far have gone out,
    // perhaps on another thread that is sending them: what follows from them
    // goes out after them. Nobody waits for it.
    void afterConnectionEvents(std::function<void()> step);
    // The connection state last recorded.
    bool lastKnownConnected() const;
    // Recorded as disconnected, and nothing recorded since `records` was
    // read: a "not connected" answer asked for then still holds.
    bool disconnectedSince(u64 records);
    void setPaired(bool paired);
    bool paired() const;
    // An empty text changes nothing.
    void updateName(std::string name);
    // The serial number as the device reported it: binary, not text.
    std::string serialNumber();
    // The Bluetooth LE device object, made on first use.
    winrt::ComPtr<winrt::IBluetoothLEDevice> retrieveBleDevice();

protected:
    // Runs after setNotifications' descriptor write. Tests switch
    // notifications off through it, which no write of the device does.
    void
    enable_or_disable_notifications(bool enable,
                                    const winrt::ComPtr<winrt::IGattCharacteristic>& characteristic,
                                    future<winrt::ComPtr<winrt::IGattWriteResult>> written);

private:
    using Characteristic = winrt::ComPtr<winrt::IGattCharacteristic>;
    // A characteristic and its ValueChanged handler as the device let go of
    // them. The handler is removed outside every lock: a removal may wait for
    // a handler in flight, whose subscribers take the characteristic's lock.
    struct DroppedCharacteristic {
        Characteristic characteristic;
        EventRegistrationToken token{};
    };

    winrt::ComPtr<winrt::IBluetoothDevice> retrieveBluetoothDevice();
    // The device object of the kind, made with its status handler unless a
    // close came during the lookup (whose wait takes no lock).
    template <class Object, class Statics>
    winrt::ComPtr<Object> retrieveDevice(winrt::ComPtr<Object>& kept, std::mutex& mutex,
                                         EventRegistrationToken& token, Statics* statics,
                                         const char* failure);
    // GATT: the discovery, the notification switch and one packet's write.
    // `opening`: the close count when the open began; a close since then
    // keeps the characteristic found out.
    bool discoverGattServices(const winrt::ComPtr<winrt::IGattDeviceServicesResult>& result,
                              u64 opening);
    void readDeviceInformation(const Characteristic& characteristic, bool serial);
    future<void> setNotifications(Characteristic characteristic, bool enable);
    // The lock is held; the handler a disable removes is left in `disabled`.
    void switchNotifications(bool enable, const Characteristic& characteristic,
                             future<winrt::ComPtr<winrt::IGattWriteResult>> written,
                             DroppedCharacteristic& disabled);
    future<void> writeProtocolPacket(std::vector<Byte> packet, future<void> preceding);
    // `gate`: the one the delivery passed.
    void onValueChanged(winrt::IGattValueChangedEventArgs* args,
                        const std::shared_ptr<HandlerGate>& gate);
    void onConnectionStatusChanged();
    // Records the state unless `since` is given and a record came after it.
    void recordConnected(bool connected, std::optional<u64> since);
    // The characteristic and its handler taken from the device; the lock is
    // held.
    DroppedCharacteristic takeCharacteristic();
    // Without any lock of the device.
    static void removeHandler(DroppedCharacteristic& dropped);
    // Sends the connection events decided, in their order, unless another
    // thread is sending them already; nobody waits for another's sending.
    void deliver();
    // What a close lets go of, released without any lock.
    struct Released {
        DroppedCharacteristic characteristic;
        winrt::ComPtr<winrt::IBluetoothLEDevice> le;
        winrt::ComPtr<winrt::IBluetoothDevice> classic;
        EventRegistrationToken status_token{};
        void release();
    };
    // `may_wait`: whether the close may wait for the device's handlers and
    // remove them on the calling thread.
    void shutDown(bool may_wait);
    std::shared_ptr<HandlerGate> currentGate();
    std::shared_ptr<HandlerGate> currentValueGate();
    // A fresh gate for the characteristic's handler; the old one's handlers
    // are shut out by closing it. Under the characteristic's lock.
    std::shared_ptr<HandlerGate> swapValueGate();
    executor writeExecutor();

    EventRegistrationToken m_value_changed_token{};
    EventRegistrationToken m_bluetooth_status_token{};
    EventRegistrationToken m_ble_status_token{};
    winrt::ComPtr<winrt::IBluetoothDevice> m_bluetooth_device;
    std::mutex m_bluetooth_device_mutex;
    winrt::ComPtr<winrt::IBluetoothLEDevice> m_ble_device;
    std::mutex m_ble_device_mutex;
    std::weak_ptr<WinRTBluetoothBus> m_bus;
    // m_product_id, m_serial_number and m_name are guarded by
    // m_characteristic_mutex.
    u32 m_product_id = 0;
    std::string m_serial_number;
    const std::string m_path;
    std::string m_name;
    // Written together under m_connection_mutex, read without it.
    std::mutex m_connection_mutex;
    std::atomic<bool> m_connected{false};
    std::atomic<u64> m_connection_records{0};
    // The Connect events decided and not yet sent, with the steps that
    // follow them, and whether a thread is sending them; under
    // m_connection_mutex.
    std::deque<std::function<void()>> m_outbox;
    bool m_delivering = false;
    std::atomic<bool> m_paired{false};
    const bool m_is_ble;
    Characteristic m_protocol_characteristic;
    std::mutex m_characteristic_mutex;
    // The delegates of the device objects and of the characteristic hold it;
    // close swaps in a fresh one and waits out the old one's handlers.
    std::mutex m_gate_mutex;
    std::shared_ptr<HandlerGate> m_gate = std::make_shared<HandlerGate>(this);
    // The characteristic's ValueChanged handler holds this one: a
    // disconnection, too, swaps it for a fresh one and waits out the old.
    std::shared_ptr<HandlerGate> m_value_gate = std::make_shared<HandlerGate>(this);
    // The gates that a close from a handler shut without waiting, while a
    // handler of another thread may still be inside: the next close that
    // may wait waits for those too.
    std::vector<std::shared_ptr<HandlerGate>> m_shut_gates;
    // Operations under way, cancelled by close; the bus's stop reaches them.
    std::shared_ptr<PendingOperations> m_operations;
    // Counts the closes: a lookup or discovery begun before one keeps
    // nothing it found.
    std::atomic<u64> m_closes{0};
    std::mutex m_write_jobs_mutex;
    job_queue m_write_jobs{"device write jobs", 0, 1};
};

} // namespace tarnic
