#pragma once

// Windows only.

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/win32_system.h"
#include "async/types.h"
#include "device/hardware_bus.h"

namespace tarnic {

class Win32Bus;

// The maker's Bluetooth LE devices as the system's Win32 GATT functions offer
// them: one device interface per protocol service, whose interface class is
// the service's UUID. A secondary bus of the Win32 HID bus, whose window and
// function table it uses and which hands it every device-change broadcast.
class GattBus : public IHardwareSecondaryBus, public std::enable_shared_from_this<GattBus> {
public:
    // The protocol service, used as the interface class.
    static const GUID kProtocolService;

    // Keeps the Win32 bus weakly and takes its executor; no system call.
    explicit GattBus(std::shared_ptr<Win32Bus> win32_bus);
    // Undoes the interface notification.
    ~GattBus() override;

    // Each present interface whose device opens (and is closed again).
    // Empty with the thread's last error on failure, with Success when
    // nothing failed.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    void on_device_change(u32 event_code, const void* record) override;

    // Whether the path is still listed; a missing one is announced as
    // unplugged first.
    bool has_path(std::string path);

    // Registers for the protocol interfaces' arrival and removal once. False
    // with the thread's last error set.
    bool start();

protected:
    void on_subscribe(IIHardwareBus::PlugUnplug* subscriber) override;

private:
    std::vector<std::string> enumerate_paths(IWin32System& system);
    void publish(bool plug, const std::string& path);

    std::weak_ptr<Win32Bus> win32_bus_;
    // Arrivals published per path: a presence check unplugs only the arrival
    // it saw. Held while publishing, so that its unplug and an arrival come
    // in the order they were decided; recursive, since a subscriber on the
    // publishing thread may ask for presence.
    std::recursive_mutex arrivals_mutex_;
    std::map<std::string, u64> arrivals_;
    std::mutex start_mutex_;
    bool started_ = false;
    HWND window_ = nullptr;
    std::shared_ptr<IWin32System> system_;
    HDEVNOTIFY interface_notification_ = reinterpret_cast<HDEVNOTIFY>(~uintptr_t{0});
};

} // namespace tarnic
