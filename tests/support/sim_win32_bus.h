#pragma once

// The Win32 HID bus itself over the substitute table, and the broadcasts a
// test sends to its window as the system sends them.

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Windows/win32_bus.h"
#include "manager/device_manager_interface.h"
#include "support/sim_win32_system.h"

namespace tarnic::test {

class SimWin32Bus final : public Win32Bus {
public:
    SimWin32Bus(std::shared_ptr<SimWin32System> system, std::shared_ptr<IDeviceManager> manager)
        : Win32Bus(std::move(manager)), system_(std::move(system)) {}

    static std::shared_ptr<SimWin32Bus> create(std::shared_ptr<SimWin32System> system,
                                               std::shared_ptr<IDeviceManager> manager) {
        return std::make_shared<SimWin32Bus>(std::move(system), std::move(manager));
    }

    // Requests are served as before, but their sender hears that its wait
    // timed out, as when the time-out fires right after the window served it.
    void set_time_out_after_serving(bool on) { time_out_after_serving_ = on; }

    // Requests that undo a handle's registration wait, before they reach
    // the window, until the hold ends: their sender is held as behind a busy
    // window, without the request's time-out running.
    void hold_unregistrations(bool hold) {
        {
            std::lock_guard<std::mutex> lock(gate_mutex_);
            hold_unregistrations_ = hold;
        }
        gate_changed_.notify_all();
    }
    // Waits until a sender is held; false at the limit.
    bool wait_unregistration_held(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        return gate_changed_.wait_for(lock, limit, [&] { return held_ > 0; });
    }

    // Starts the bus and answers its window.
    HWND start() {
        HWND window = nullptr;
        ensure_started(&window, nullptr);
        return window;
    }

protected:
    std::shared_ptr<IWin32System> make_system() override { return system_; }
    bool deliver(HWND window, NotificationRequest* record) override {
        if (record->kind == 1 && record->unregister == 1) {
            std::unique_lock<std::mutex> lock(gate_mutex_);
            if (hold_unregistrations_) {
                ++held_;
                gate_changed_.notify_all();
                gate_changed_.wait(lock, [&] { return !hold_unregistrations_; });
                --held_;
            }
        }
        const bool sent = Win32Bus::deliver(window, record);
        return sent && !time_out_after_serving_;
    }

private:
    std::shared_ptr<SimWin32System> system_;
    std::atomic<bool> time_out_after_serving_{false};
    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    bool hold_unregistrations_ = false;
    std::size_t held_ = 0;
};

// A device-interface broadcast for `path` of `interface_class`, as bytes.
inline std::vector<BYTE> interface_broadcast(const std::wstring& path,
                                             const GUID& interface_class = hid_class()) {
    const std::size_t at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<BYTE> bytes(at + (path.size() + 1) * sizeof(wchar_t), 0);
    DEV_BROADCAST_DEVICEINTERFACE_W head{};
    head.dbcc_size = static_cast<DWORD>(bytes.size());
    head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    head.dbcc_classguid = interface_class;
    std::memcpy(bytes.data(), &head, at);
    std::memcpy(bytes.data() + at, path.c_str(), path.size() * sizeof(wchar_t));
    return bytes;
}

// A handle broadcast: the handle and the notification registered on it.
inline std::vector<BYTE> handle_broadcast(HANDLE handle, HDEVNOTIFY notification) {
    DEV_BROADCAST_HANDLE record{};
    record.dbch_size = sizeof(record);
    record.dbch_devicetype = DBT_DEVTYP_HANDLE;
    record.dbch_handle = handle;
    record.dbch_hdevnotify = notification;
    std::vector<BYTE> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// Sends WM_DEVICECHANGE and returns once the window has handled it.
inline LRESULT send_device_change(HWND window, UINT event, std::vector<BYTE> record) {
    return SendMessageW(window, WM_DEVICECHANGE, event,
                        record.empty() ? 0 : reinterpret_cast<LPARAM>(record.data()));
}

} // namespace tarnic::test
