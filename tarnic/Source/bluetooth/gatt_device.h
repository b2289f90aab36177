#pragma once

// Windows only.

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/bluetooth_gatt_types.h"
#include "Windows/win32_system.h"
#include "async/future.h"
#include "async/types.h"
#include "device/hardware_device.h"

namespace tarnic {

class GattBus;
class Win32Bus;

// The hardware device of one Bluetooth LE device of the maker reached
// through the Win32 GATT functions: the interface path of its protocol
// service. Protocol reports go out as values of the protocol characteristic;
// its value-changed notifications come back as 20-byte input reports,
// published on the thread on which the system delivers them.
class GattDevice : public IHardwareDevice, public std::enable_shared_from_this<GattDevice> {
public:
    // Entries of each discovery buffer, and bytes of each value buffer.
    static constexpr USHORT kDiscoveryEntries = 30;
    static constexpr ULONG kValueBufferBytes = 500;

    // Made by the bus with std::make_shared; performs no I/O.
    GattDevice(std::shared_ptr<GattBus> bus, std::weak_ptr<Win32Bus> win32_bus,
               std::shared_ptr<IWin32System> system, std::string path);
    // Waits out a notification being delivered, then releases what open made.
    ~GattDevice() override;

    // IIHardwareDevice.
    bool is_connected() override;
    // Opens the handle; discovers the protocol characteristics on the first
    // success. False with the thread's last error set.
    bool open() override;
    // Returns once no notification is being delivered but those whose
    // handlers are closing the device themselves (the calling thread's among
    // them); what those have still to publish is dropped. A close from a
    // Write handler, inside the write that published, leaves that wait to
    // the write's return.
    void close() override;
    // Completed or failed on return. `blocking`: the value-changed events
    // must be registered.
    future<void> write(std::vector<Byte> report, bool blocking) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    u32 activity() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    // Asks the bus whether the path is still present; the next write writes
    // the configuration descriptors again.
    bool is_present() override;

    // The GATT event callback's context: a token the callback looks up, so
    // that a late notification never reaches a destroyed device.
    struct Control;

protected:
    void on_subscribe(IIHardwareDevice::Read* subscriber) override;
    void on_unsubscribe(IIHardwareDevice::Read* subscriber) override;

private:
    static void CALLBACK on_event(gatt::BTH_LE_GATT_EVENT_TYPE type, PVOID parameter,
                                  PVOID context);
    void publish_value(const Byte* data, std::size_t size);

    // What closing or a failed step takes from the device: released after
    // the operation mutex, since unregistering an event may wait for a
    // notification being delivered, whose subscribers may write to the
    // device.
    struct Released {
        std::vector<gatt::BLUETOOTH_GATT_EVENT_HANDLE> events;
        HANDLE file = INVALID_HANDLE_VALUE;
        HDEVNOTIFY notification = nullptr;
    };
    // The operation mutex, taken by one frame. A thread may take it again
    // from a handler run under it (a Write handler that writes or closes):
    // the frame that took it first releases what was let go under it, and
    // then waits for the deliveries a close asked for, once it has let go.
    // Inside a notification's delivery that is not closing the device, that
    // release comes once the delivery has ended.
    class OperationLock;

    // Whether the bus has not yet taken the handle in file_.
    bool handle_live() const;
    // The token of a new opening, and its retirement at close; the
    // callback's context is the token.
    void issue_token();
    void retire_token();
    uintptr_t current_token() const;
    // After a vetoed removal of the opening `generation`: opens anew on the
    // bus's queue, unless closed or opened anew meanwhile.
    void reopen_later(u64 generation);
    void reopen_after_veto(u64 generation);
    // open under the operation mutex, without letting go of a handle the
    // bus has closed (that needs no lock held): FileHandleClosed then.
    bool open_locked();

    // Under the operation mutex.
    bool discover();
    void discover_characteristic(gatt::BTH_LE_GATT_CHARACTERISTIC& characteristic);
    // All of the events or none: a registration that fails part way lets go
    // of those it made.
    bool register_events();
    // Leaves the device closed and hands over what it held.
    Released take_handles();
    // Hands `released`, or the events alone, to the frame that took the
    // operation mutex first.
    void let_go(Released released);
    void let_go_events();

    // Without the operation mutex.
    void release(Released& released);
    bool fail_open(ErrorCode code, u32 value = 0);
    // A failed write with the thread's last error, or with `code`;
    // `event`: published as a Write event with an empty report.
    future<void> refuse(bool event);
    future<void> refuse(ErrorCode code, bool event);
    void publish_write(const std::vector<Byte>& report, ErrorCode code, u32 value);

    std::weak_ptr<GattBus> bus_;
    std::weak_ptr<Win32Bus> win32_bus_;
    std::shared_ptr<IWin32System> system_;
    const std::string path_;
    bool descriptor_writes_disabled_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> first_form_{false};
    std::atomic<u16> product_id_{0};
    std::shared_ptr<Control> control_;

    // Serialises open, close, write, is_present and the Read hooks; they may
    // call each other through synchronous event handlers. Taken through
    // OperationLock only.
    std::recursive_mutex mutex_;
    // The frames of the holding thread, what they let go, and whether a
    // close among them waits for the deliveries after its release.
    u32 lock_depth_ = 0;
    std::vector<Released> let_go_;
    bool wait_after_release_ = false;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HDEVNOTIFY notification_ = nullptr;
    bool open_ = false;
    // Counts the closes, for a reopen that was asked for before one.
    u64 closes_ = 0;
    bool read_subscribed_ = false;
    bool discovered_ = false;
    std::vector<gatt::BTH_LE_GATT_CHARACTERISTIC> characteristics_;
    std::vector<gatt::BTH_LE_GATT_DESCRIPTOR> descriptors_;
    bool events_registered_ = false;
    std::vector<gatt::BLUETOOTH_GATT_EVENT_HANDLE> event_handles_;
    bool configuration_written_ = false;
};

} // namespace tarnic
