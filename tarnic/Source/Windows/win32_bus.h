#pragma once

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_device_host.h"
#include "Windows/win32_system.h"
#include "async/config_store.h"
#include "async/types.h"
#include "device/hardware_bus.h"

namespace tarnic {

class IDeviceManager;
class IBluetoothBus;
class WinRTBluetoothBus;

// The platform's hardware bus on Windows: every HID device interface the
// library can reach. Enumeration only probes (it opens and closes each
// interface); arrival, removal and resume come from a hidden window on the
// bus's own thread, which also registers and removes every device
// notification of the library.
class Win32Bus : public Win32DeviceHost, public std::enable_shared_from_this<Win32Bus> {
public:
    static constexpr UINT kRequestMessage = WM_USER;
    static constexpr UINT kRequestTimeoutMs = 5000;

    // The record of a notification request, as the window receives it.
    struct NotificationRequest {
        u32 size;
        u8 kind;
        u8 unregister;
        u32 error_code;
        u32 system_error;
        HANDLE handle;
        HDEVNOTIFY handle_notification;
        GUID interface_class;
        HDEVNOTIFY interface_notification;
    };

    // The manager's platform bus, made by std::make_shared, with the
    // Bluetooth buses its configuration asks for.
    static std::shared_ptr<Win32Bus> create(std::shared_ptr<IDeviceManager> manager);
    // Keeps the manager weakly, takes its executor and configuration blobs;
    // nothing else runs.
    explicit Win32Bus(std::shared_ptr<IDeviceManager> manager);
    // Closes the window and joins its thread, which closes every handle still
    // registered and undoes every notification.
    ~Win32Bus() override;

    // IIHardwareBus.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_buses() override;
    bool needs_combining() override;
    std::vector<std::shared_ptr<IHardwareBus>> secondary_buses() override;

    // Win32DeviceHost.
    std::weak_ptr<IDeviceManager> device_manager() override;
    const std::map<int, ConfigBlob>& config_blobs() override;
    bool is_present(std::string path) override;
    u64 arrival_of(const std::string& path) override;
    HDEVNOTIFY register_handle_notification(HANDLE file,
                                            std::function<void(HandleEvent)> on_handle) override;
    BOOL unregister_handle_notification(HDEVNOTIFY notification, HANDLE file) override;
    bool is_handle_registered(HDEVNOTIFY notification, HANDLE file) override;
    void publishUnplug(std::string path, u64 arrival) override;

    HDEVNOTIFY register_interface_notification(const GUID* interface_class);
    void unregister_interface_notification(HDEVNOTIFY notification);

    // Chooses the Bluetooth buses once, from the manager's configuration:
    // with items 13 and "Gattkx" on the Windows Runtime bus alone; otherwise
    // the Win32 GATT bus when "Ble" or "BleMonitor" is on, and the classic
    // bus. Needs a shared owner (std::bad_weak_ptr otherwise).
    void create_bluetooth_buses();

    // Starts the bus once (table, window thread) and hands out the window
    // and the table; either pointer may be null.
    void ensure_started(HWND* window, std::shared_ptr<IWin32System>* system);

    // False, with last error ShuttingDown, when the manager is gone.
    bool readConfigItem(ConfigItem item, bool* value);

    // The parent's enumerator of a device node: 0 USB, 2 Bluetooth,
    // 3 Bluetooth LE, 6 anything else.
    u32 classifyEnumerator(u32 device_node);
    // The device node of an interface path; 0 when the path has none.
    u32 deviceInstanceOfPath(const std::string& path);

    // Internal: the window, null until the thread made it.
    HWND window() const noexcept;

protected:
    // The function table the bus and its devices use.
    virtual std::shared_ptr<IWin32System> make_system();
    // Sends a request record to the window and waits, at most the request
    // time-out, until it is handled; false when the wait failed.
    virtual bool deliver(HWND window, NotificationRequest* record);

private:
    struct WindowState;
    struct Request;

    static void window_thread_static(std::shared_ptr<WindowState> state);
    static void window_thread(WindowState& state);
    static LRESULT CALLBACK windowProcStatic(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

    void stopWinRTBus() noexcept;
    // Whether the interface's parent is the Bluetooth LE enumerator.
    bool isBluetoothLe(const std::string& path);
    void enumerateInterfaces(const GUID& interface_class,
                             std::vector<std::shared_ptr<IHardwareDevice>>& out);
    void publish(bool plug, const std::string& path);
    // Publishes the path's unplug while `arrival` is still its current one.
    void publishUnplugIfCurrent(const std::string& path, u64 arrival);
    // Whether the system lists the path among the present HID interfaces; a
    // look that fails counts as listed.
    bool listed(const std::string& path);
    static std::shared_ptr<Request> new_request(u8 kind, u8 unregister);
    // Sends a request record to the window; false when it was not served.
    bool send_request(const std::shared_ptr<Request>& request);
    // A registration request's outcome: the notification in `made`, or null
    // with the thread's last error set.
    HDEVNOTIFY send_registration(const std::shared_ptr<Request>& request,
                                 HDEVNOTIFY NotificationRequest::*made);

    std::weak_ptr<IDeviceManager> manager_;
    std::unique_ptr<std::thread> window_thread_;
    std::shared_ptr<WindowState> state_;
    std::shared_ptr<IWin32System> system_;
    GUID hid_class_{};
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_buses_;
    std::vector<std::shared_ptr<IHardwareSecondaryBus>> gatt_buses_;
    // It serves the Bluetooth LE HID interfaces when it exists.
    std::shared_ptr<WinRTBluetoothBus> winrt_bus_;
    bool started_ = false;
    std::mutex start_mutex_;
    std::map<int, ConfigBlob> config_blobs_;
    // Per path, how many arrivals the bus has announced there; a repeated
    // announcement of a device present all along counts too. Held while a
    // plug or unplug is published, so that an unplug found current goes out
    // before the next arrival's plug; a handler run at once may publish again.
    std::recursive_mutex arrivals_mutex_;
    std::map<std::string, u64> arrivals_;

protected:
    // A new PlugUnplug subscriber starts the bus.
    void on_subscribe(IIHardwareBus::PlugUnplug* subscriber) override;
};

} // namespace tarnic
