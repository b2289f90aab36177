#pragma once

// The GATT side of a simulated Bluetooth LE device for the substitute table
// (SimWin32System::add_gatt): its services, characteristics and descriptors,
// the values written to it and the value-changed events registered on it.
// The table answers the Win32 GATT functions on a handle of the device's
// interface from here.
//
// A write of the protocol characteristic goes to the device's firmware as a
// long report (report id, device index, the value); each reply comes back as
// a notification, delivered from the device's own thread as the system
// delivers them. A test fires notifications itself with notify().

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Windows/bluetooth_gatt_types.h"
#include "async/types.h"
#include "support/sim_firmware.h"

namespace tarnic::test {

// The protocol service and its two characteristic forms.
const GUID& gatt_protocol_service();
const GUID& gatt_first_form();
const GUID& gatt_second_form();

struct SimGattSetup {
    struct Characteristic {
        gatt::BTH_LE_UUID uuid{};
        // The types of its descriptors, in order.
        std::vector<gatt::BTH_LE_GATT_DESCRIPTOR_TYPE> descriptors{
            gatt::ClientCharacteristicConfiguration};
    };
    struct Service {
        gatt::BTH_LE_UUID uuid{};
        std::vector<Characteristic> characteristics;
    };
    std::vector<Service> services;
    // Answers the protocol writes; null: only notify() sends notifications.
    std::shared_ptr<SimFirmware> firmware;

    // A protocol service with one characteristic of the given form (long
    // UUID) and its configuration descriptor, beside a service of short
    // UUIDs that never matches.
    static SimGattSetup protocol(const GUID& form);
    static gatt::BTH_LE_UUID long_uuid(const GUID& value);
    static gatt::BTH_LE_UUID short_uuid(USHORT value);
};

// One value write as the device received it.
struct SimGattWrite {
    std::vector<Byte> value;
    ULONG flags = 0;
    USHORT characteristic = 0;
};

class SimGattDevice {
public:
    // A registered value-changed event: what the device calls back with.
    struct Registration {
        gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback = nullptr;
        PVOID context = nullptr;
        USHORT characteristic = 0;
        gatt::BLUETOOTH_GATT_EVENT_HANDLE handle = nullptr;
        bool active = true;
    };

    explicit SimGattDevice(SimGattSetup setup);
    ~SimGattDevice();
    SimGattDevice(const SimGattDevice&) = delete;
    SimGattDevice& operator=(const SimGattDevice&) = delete;

    // Calls every active registration on the calling thread; the number
    // called.
    std::size_t notify(const std::vector<Byte>& data);
    // Calls the index-th registration, when active, on the calling thread:
    // two threads deliver two events at once, as the system may. Whether it
    // was called.
    bool notify_one(std::size_t index, const std::vector<Byte>& data);
    // Calls one registration, active or not, as a late delivery would.
    static void deliver(const Registration& registration, const std::vector<Byte>& data);

    std::vector<SimGattWrite> writes() const;
    bool wait_writes(std::size_t count) const;
    // IsSubscribeToNotification of each configuration descriptor write.
    std::vector<bool> descriptor_writes() const;
    std::vector<Registration> registrations() const;
    std::size_t active_registrations() const;

    // Runs inside each listing of the services, on the calling thread,
    // before it answers: a test holds a discovery there. Set before use.
    std::function<void()> on_services;
    // Runs inside each registration of a value-changed event, on the
    // calling thread, before it answers: a test holds a registration there,
    // or fails it with what it returns (S_OK: answered as usual). Set before
    // use.
    std::function<HRESULT()> on_registration;

    // The next calls fail with this HRESULT (S_OK: they succeed).
    void fail_services(HRESULT hr);
    void fail_registrations(HRESULT hr);
    void fail_value_writes(HRESULT hr);
    void fail_descriptor_writes(HRESULT hr);

    // The Win32 GATT functions on one of the device's handles.
    HRESULT services(USHORT count, gatt::BTH_LE_GATT_SERVICE* out, USHORT* actual);
    HRESULT characteristics(const gatt::BTH_LE_GATT_SERVICE* service, USHORT count,
                            gatt::BTH_LE_GATT_CHARACTERISTIC* out, USHORT* actual);
    HRESULT descriptors(const gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic, USHORT count,
                        gatt::BTH_LE_GATT_DESCRIPTOR* out, USHORT* actual);
    HRESULT characteristic_value(const gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic, ULONG size,
                                 gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value, USHORT* required);
    HRESULT descriptor_value(const gatt::BTH_LE_GATT_DESCRIPTOR* descriptor, ULONG size,
                             gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value, USHORT* required);
    HRESULT set_descriptor_value(const gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                 const gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value);
    HRESULT register_event(gatt::BTH_LE_GATT_EVENT_TYPE type, PVOID parameter,
                           gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback, PVOID context,
                           gatt::BLUETOOTH_GATT_EVENT_HANDLE* handle);
    // False when the handle is not one of this device's active ones.
    bool unregister_event(gatt::BLUETOOTH_GATT_EVENT_HANDLE handle);
    // The rest of an unregistration, as the system may do it: returns once
    // no callback of the event is under way on another thread. A wait that
    // outlasts a generous limit gives up and is counted as stalled.
    void wait_deliveries(gatt::BLUETOOTH_GATT_EVENT_HANDLE handle);
    std::size_t unregistrations_waiting() const;
    std::size_t stalled_unregistrations() const;
    HRESULT set_characteristic_value(const gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                     const gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                     ULONG flags);

private:
    // Attribute handles: services 0x10, 0x20, ...; characteristic c of
    // service s at s * 0x10 + 2 * c + 1 (its value one above).
    struct Found {
        std::size_t service = 0;
        std::size_t characteristic = 0;
    };
    bool find_characteristic(USHORT attribute, Found& found) const;
    // Delivers to each of `chosen`, counted as under way from the choice on
    // (made under the lock with the choice itself) until its call returns.
    using UnderWay = std::multimap<gatt::BLUETOOTH_GATT_EVENT_HANDLE, std::thread::id>::iterator;
    std::vector<UnderWay> track_locked(const std::vector<Registration>& chosen);
    void deliver_tracked(const std::vector<Registration>& chosen,
                         const std::vector<UnderWay>& under_way, const std::vector<Byte>& data);
    void run_deliveries();

    const SimGattSetup setup_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SimGattWrite> writes_;
    std::vector<bool> descriptor_writes_;
    std::vector<Registration> registrations_;
    // Callbacks under way in notify(), by event, with their threads.
    std::multimap<gatt::BLUETOOTH_GATT_EVENT_HANDLE, std::thread::id> delivering_;
    std::size_t waiting_ = 0;
    std::size_t stalled_ = 0;
    uintptr_t next_handle_ = 0xE700;
    HRESULT services_error_ = S_OK;
    HRESULT register_error_ = S_OK;
    HRESULT write_error_ = S_OK;
    HRESULT descriptor_error_ = S_OK;

    std::deque<std::vector<Byte>> pending_;
    bool stopping_ = false;
    std::thread deliverer_;
};

} // namespace tarnic::test
