/*
 * Keeps each handle a device registers together with its callback and notification in one map,
 * from registration until the device unregisters or the host ends. A removal query sits between
 * the two: it closes the handle but leaves the entry, marked with INVALID_HANDLE_VALUE, so that
 * the notification can still be undone later. One mutex guards the map, the announced paths and
 * the no-window switch. Device callbacks run outside it, since they may call back into the host.
 */
#include "support/sim_win32_host.h"

#include <utility>

#include "async/error_record.h"

namespace tarnic::test {

std::shared_ptr<SimWin32Host> SimWin32Host::create(std::shared_ptr<SimWin32System> system,
                                                   std::shared_ptr<IDeviceManager> manager) {
    // Key is private, so other code cannot build a host directly; make_device needs one owned by a
    // shared_ptr.
    return std::make_shared<SimWin32Host>(std::move(system), std::move(manager), Key{});
}

SimWin32Host::SimWin32Host(std::shared_ptr<SimWin32System> system,
                           std::shared_ptr<IDeviceManager> manager, Key)
    : system_(std::move(system)), manager_(manager) {
    // Without a manager no executor is set and the blobs stay empty.
    if (manager) {
        set_executor(manager->get_executor());
        blobs_ = manager->config_blobs();
    }
}

SimWin32Host::~SimWin32Host() {
    // As the bus's window thread at its end: every handle still registered
    // is closed and its notification undone.
    std::map<HDEVNOTIFY, Registration> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptied first, so a callback that unregisters finds no entry and the handle is closed
        // once, below.
        left.swap(registrations_);
    }
    for (auto& [notification, r] : left) {
        // Its owner ends its I/O on the handle first.
        if (r.on_handle) r.on_handle(HandleEvent::BusClosing);
        // INVALID_HANDLE_VALUE marks a handle query_remove already closed; its notification still
        // has to be undone.
        if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
        system_->io().UnregisterDeviceNotification(notification);
    }
}

std::shared_ptr<Win32Device> SimWin32Host::make_device(const std::string& path) {
    return std::make_shared<Win32Device>(shared_from_this(), system_, path, 0);
}

std::vector<std::shared_ptr<IHardwareDevice>> SimWin32Host::devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    for (const auto& path : listed_interface_paths(*system_, hid_class())) {
        auto device = make_device(path);
        if (device->open()) {
            device->close();
            list.push_back(device);
        }
    }
    return list;
}

std::weak_ptr<IDeviceManager> SimWin32Host::device_manager() {
    return manager_;
}

const std::map<int, ConfigBlob>& SimWin32Host::config_blobs() {
    return blobs_;
}

bool SimWin32Host::is_present(std::string path) {
    auto i = system_->find(path);
    // A path the table does not know counts as absent, like an unplugged one.
    if (i && i->present()) return true;
    const u64 arrival = arrival_of(path);
    // Each call for an absent path announces it again: two calls leave two entries in unplugged_.
    publishUnplug(std::move(path), arrival);
    return false;
}

HDEVNOTIFY SimWin32Host::register_handle_notification(HANDLE file,
                                                      std::function<void(HandleEvent)> on_handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (no_window_) {
            set_last_error(ErrorCode::ShuttingDown);
            return nullptr;
        }
    }
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = file;
    // The lock is not held here, because the table can keep a registration waiting for as long as
    // a test wants.
    HDEVNOTIFY n =
        system_->RegisterDeviceNotificationW(nullptr, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!n) {
        const DWORD error = GetLastError();
        set_last_error(ErrorCode::CannotOpenHandleToDevice, "RegisterDeviceNotification", error);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on the host closes the handle; on the failures above it stays with the caller.
    registrations_[n] = Registration{file, std::move(on_handle)};
    return n;
}

BOOL SimWin32Host::unregister_handle_notification(HDEVNOTIFY notification, HANDLE file) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = registrations_.find(notification);
    // An unknown or already undone notification succeeds and closes nothing, so unregistering
    // twice closes the handle once.
    if (!notification || !file || found == registrations_.end()) return TRUE;
    if (found->second.handle != INVALID_HANDLE_VALUE) CloseHandle(found->second.handle);
    system_->io().UnregisterDeviceNotification(notification);
    registrations_.erase(found);
    return TRUE;
}

bool SimWin32Host::is_handle_registered(HDEVNOTIFY notification, HANDLE file) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = registrations_.find(notification);
    // After a removal query the entry itself holds INVALID_HANDLE_VALUE, which would otherwise
    // match a caller passing that value.
    return found != registrations_.end() && found->second.handle == file &&
           file != INVALID_HANDLE_VALUE;
}

u64 SimWin32Host::arrival_of(const std::string& /*path*/) {
    // Without a window nothing arrives: every path keeps its first arrival.
    return 0;
}

void SimWin32Host::publishUnplug(std::string path, u64 arrival) {
    // arrival_of answers 0 for every path, so an announcement with arrival 1 is dropped
    // unrecorded.
    if (arrival != arrival_of(path)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_.push_back(path);
    }
    // Listeners get a new, unopened device for the path, not the object that was in use.
    auto device = make_device(path);
    Producer<IIHardwareBus::PlugUnplug>::notify(
        [device](IIHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
        "SimWin32Host::PlugUnplug::onUnplug");
}

bool SimWin32Host::query_remove(HANDLE file, std::function<void()> meanwhile) {
    std::function<void(HandleEvent)> before;
    HDEVNOTIFY notification = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = registrations_.end();
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if (it->second.handle == file) found = it;
        }
        if (found == registrations_.end()) return false;
        notification = found->first;
        // Copied, because the entry may be erased while the callback runs.
        before = found->second.on_handle;
    }
    // Without the lock: the device may unregister from in here.
    if (before) before(HandleEvent::QueryRemove);
    // From here on the handle is the system's: nothing may use it.
    system_->note_released(file);
    if (meanwhile) meanwhile();
    // Only this registration's: the device may have opened anew meanwhile,
    // with the same handle value.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = registrations_.find(notification);
    if (found != registrations_.end() && found->second.handle == file) {
        CloseHandle(file);
        // The entry stays and registered_handles() still counts it, until unregistering undoes the
        // notification without a second close.
        found->second.handle = INVALID_HANDLE_VALUE;
    }
    return true;
}

void SimWin32Host::set_no_window(bool none) {
    std::lock_guard<std::mutex> lock(mutex_);
    no_window_ = none;
}

std::vector<std::string> SimWin32Host::unplugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

std::size_t SimWin32Host::registered_handles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_.size();
}

} // namespace tarnic::test
