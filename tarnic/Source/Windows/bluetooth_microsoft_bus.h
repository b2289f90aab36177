#pragma once

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Windows/win32_device_host.h"
#include "Windows/win32_system.h"
#include "async/producer.h"
#include "async/types.h"
#include "bluetooth/bluetooth_bus.h"

namespace tarnic {

class BluetoothMicrosoftDevice;
class Win32Bus;

// The bus of the Bluetooth devices paired through the system's stack. It
// lists no HID device itself: it follows the radios, learns devices from the
// registry and from the stack's events on the radios, and answers what the
// stack knows about them. Made by the Win32 HID bus, which forwards its
// window's device-change messages here; always owned by std::shared_ptr.
class BluetoothMicrosoftBus : public IBluetoothBus,
                              public Subscriber<IIBluetoothBus::RadioArrivalRemovalInternal>,
                              public std::enable_shared_from_this<BluetoothMicrosoftBus> {
public:
    // How long a radio's release waits for the stack queries on its handle.
    static constexpr u32 kQueryWaitMs = 5000;

    // Takes the parent's executor; opens and registers nothing yet. A bus
    // that is not enabled still answers device_for_path but never starts.
    BluetoothMicrosoftBus(std::shared_ptr<Win32Bus> parent, bool enabled);
    ~BluetoothMicrosoftBus() override;

    // IIBluetoothBus.
    std::shared_ptr<IBluetoothDevice> device_for_path(std::string path) override;
    // On the parent's window thread.
    void on_device_change(u32 event, const void* record) override;

    // Once: the window, the radio interface notification, the radios present.
    // False with the thread's last error while that has not succeeded.
    bool start();
    void stop();

    // The bus's own jobs for radios seen by the window, and for those the
    // start enumerates.
    void onRadioArrival(std::string radio) override;
    void onRadioRemoval(std::string radio) override;
    // The HID bus closed the radio's handle on a removal message (a query,
    // or a pending or complete removal of a radio pulled out): the radio
    // counts as removed until a query fails (it is opened again) or the
    // removal completes.
    void onRadioReleased(std::string radio);
    // On the window thread, before the HID bus closes the radio's handle:
    // the radio counts as closed from now on. False when it was not open.
    bool release_radio(const std::string& radio);
    void enumerate_radios();
    // "unknown": whether any radio is open.
    bool has_radio(std::string radio);

    std::shared_ptr<BluetoothMicrosoftDevice> find_in_registry(std::string path, u32 kind);
    // One object per address: the first one made is kept.
    std::shared_ptr<BluetoothMicrosoftDevice> get_or_create_device(u64 address, u32 kind);
    std::shared_ptr<BluetoothMicrosoftDevice> find_device(u64 address);
    // "" for a notification that is not an open radio's.
    std::string radio_for_notification(HDEVNOTIFY notification);
    // The radio above a device interface, or "".
    std::string radio_of_device_path(std::string path);

    // True when any radio answered; a radio that has the device connected
    // decides the outputs (each may be null).
    bool get_connect_state_via_bgdi(u64 address, u32 kind, bool* connected, std::string* radio,
                                    std::string* name);
    // Empties `radio` when a classic device is no longer remembered there.
    bool verify_pairing(u64 address, std::string& radio, u32 kind);

    // Internal: radio releases waiting for the stack queries on their handle.
    std::size_t releases_waiting_for_test();

    // Internal: the key the registry walk starts from (HKEY_LOCAL_MACHINE);
    // it must stay open while the bus may walk.
    void set_registry_root(HKEY root);

private:
    void report(const char* context);
    // What the radio's handle registration hears, as jobs on the bus's queue.
    std::function<void(HandleEvent)> radio_handle_events(std::string radio);
    // Under the radio lock.
    HDEVNOTIFY notification_of_locked(const std::string& radio) const;
    void disconnect_devices_on(const std::string& radio);
    std::shared_ptr<IWin32System> table() const;
    void on_stack_event(const DEV_BROADCAST_HANDLE& record, std::size_t size);
    // BluetoothGetDeviceInfo on one radio; nothing when the table throws,
    // which is then the thread's last error, reported with the context.
    std::optional<DWORD> query_device(HANDLE radio, BLUETOOTH_DEVICE_INFO& info,
                                      const char* exception_context);
    // A radio's open handle, counted as queried until the hold ends; none
    // for a radio that is released or gone.
    class QueryHold;
    // Under the radio lock: takes the radio's handle out of every later
    // query and waits, bounded, for the queries that use it to end.
    // The iterator may be invalid once this returns (the lock is let go
    // while it waits).
    HANDLE withdraw_locked(std::unique_lock<std::mutex>& lock,
                           std::map<std::string, HANDLE>::iterator radio);
    // Under the radio lock: waits, bounded, until no query uses `handle`.
    void await_queries_locked(std::unique_lock<std::mutex>& lock, HANDLE handle);

    std::weak_ptr<Win32Bus> parent_;
    const bool enabled_;
    std::atomic<bool> started_{false};
    std::mutex start_mutex_;
    std::shared_ptr<IWin32System> system_;

    // Opening and closing of radios, one at a time; held while the parent is
    // asked, unlike the radio lock.
    std::mutex radio_change_mutex_;
    std::mutex radio_mutex_;
    std::map<std::string, HANDLE> radios_;
    // Stack queries running on each radio handle; a radio's release waits,
    // bounded, until its handle has none left before the handle may close.
    std::map<HANDLE, u32> queries_in_flight_;
    std::condition_variable queries_ended_;
    std::size_t releases_waiting_ = 0;
    std::map<HANDLE, HDEVNOTIFY> radio_notifications_;
    std::map<HDEVNOTIFY, std::string> notification_radios_;
    HDEVNOTIFY radio_interface_notification_ = nullptr;

    std::mutex path_mutex_;
    std::map<std::string, std::shared_ptr<IBluetoothDevice>> path_cache_;
    std::mutex device_mutex_;
    std::map<u64, std::shared_ptr<BluetoothMicrosoftDevice>> devices_;

    std::atomic<HKEY> registry_root_{HKEY_LOCAL_MACHINE};
};

} // namespace tarnic
