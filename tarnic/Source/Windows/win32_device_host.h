#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "async/config_store.h"
#include "async/types.h"
#include "device/hardware_bus.h"

namespace tarnic {

class IDeviceManager;

// What the bus tells the owner of a registered handle.
enum class HandleEvent {
    // The system asks to remove the device; the removal may still be vetoed.
    QueryRemove,
    RemovePending,
    // The device is gone.
    RemoveComplete,
    // The removal was vetoed; the handle stays closed.
    QueryRemoveFailed,
    // The bus ends and closes every handle still registered.
    BusClosing,
};

// Marks the calling thread as one the bus's window thread may wait for (a
// device's read thread): the bus's destruction never joins the window thread
// from such a thread.
inline thread_local bool waited_on_by_bus_window = false;

// What a Win32 HID device asks of the bus that made it. The Win32 HID bus is
// one; the device holds it weakly and asks through this face only, so a
// device can also be served by another bus.
class Win32DeviceHost : public IHardwareBus {
public:
    // The manager that made the bus, for configuration and error reports.
    virtual std::weak_ptr<IDeviceManager> device_manager() = 0;
    // The manager's configuration blobs as the bus took them when it was made.
    virtual const std::map<int, ConfigBlob>& config_blobs() = 0;
    // A fresh look at the present interfaces; a missing path is announced as
    // unplugged before the answer, unless the device arrived there again
    // while the bus looked.
    virtual bool is_present(std::string path) = 0;
    // The path's current arrival: it changes each time the bus announces a
    // device at the path. A device takes it before it opens the path, so that
    // its own later report of a removal can be told from one of the device
    // that came back there since.
    virtual u64 arrival_of(const std::string& path) = 0;
    // Registers a device notification on the file handle and takes the handle
    // over: from then on the bus closes it, when the system announces the
    // removal of the device behind it, when the notification is unregistered
    // or when the bus ends. `on_handle` (when given) hears of each removal
    // broadcast on the handle and of the bus's end: for all but
    // QueryRemoveFailed before the bus closes the handle, so that no I/O is
    // left on it. It runs on the bus's window thread without any lock of the
    // bus held, and it may drop the last reference to the device. Null on
    // failure, with the thread's last error set.
    virtual HDEVNOTIFY register_handle_notification(HANDLE file,
                                                    std::function<void(HandleEvent)> on_handle) = 0;
    // Unregisters the notification and closes the handle unless the bus has
    // closed it already. Non-zero when the request was served.
    virtual BOOL unregister_handle_notification(HDEVNOTIFY notification, HANDLE file) = 0;
    // True while the bus records exactly this open handle for the notification.
    virtual bool is_handle_registered(HDEVNOTIFY notification, HANDLE file) = 0;
    // Publishes the removal of a path as the bus's PlugUnplug onUnplug. While
    // `arrival` is still the path's current arrival at once; once the path
    // was announced again (the same device announced twice, or a device that
    // came back), only when no device is at the path now.
    virtual void publishUnplug(std::string path, u64 arrival) = 0;
};

} // namespace tarnic
