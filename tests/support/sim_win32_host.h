#pragma once

// A bus for Win32 HID devices in tests, without a window: it answers the
// device's questions the way the Win32 HID bus does (handle notifications
// registered through the table and undone through its io(), the handle map,
// presence from the table's interfaces, unplug announcements) and lets a test
// play the system's removal query on a handle.

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/win32_device.h"
#include "Windows/win32_device_host.h"
#include "manager/device_manager_interface.h"
#include "support/sim_win32_system.h"

namespace tarnic::test {

class SimWin32Host final : public Win32DeviceHost,
                           public std::enable_shared_from_this<SimWin32Host> {
public:
    // The host takes the manager's executor and configuration blobs.
    static std::shared_ptr<SimWin32Host> create(std::shared_ptr<SimWin32System> system,
                                                std::shared_ptr<IDeviceManager> manager);
    ~SimWin32Host() override;

    // A new, unopened device for a path of the table.
    std::shared_ptr<Win32Device> make_device(const std::string& path);

    // IIHardwareBus: the table's present interfaces that open, closed again.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;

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

    // As the system's removal query of the handle: the device gives its I/O
    // up, the handle is closed and recorded as closed. False when the handle
    // is not registered. `meanwhile` runs after the device gave its I/O up
    // and before the handle closes.
    bool query_remove(HANDLE file, std::function<void()> meanwhile = {});
    // Registration requests fail as on a bus without a window.
    void set_no_window(bool none);
    // The paths announced as unplugged, in order.
    std::vector<std::string> unplugged() const;
    std::size_t registered_handles() const;

private:
    struct Key {};

public:
    SimWin32Host(std::shared_ptr<SimWin32System> system, std::shared_ptr<IDeviceManager> manager,
                 Key);

private:
    struct Registration {
        HANDLE handle;
        std::function<void(HandleEvent)> on_handle;
    };

    std::shared_ptr<SimWin32System> system_;
    std::weak_ptr<IDeviceManager> manager_;
    std::map<int, ConfigBlob> blobs_;
    mutable std::mutex mutex_;
    std::map<HDEVNOTIFY, Registration> registrations_;
    std::vector<std::string> unplugged_;
    bool no_window_ = false;
};

} // namespace tarnic::test
