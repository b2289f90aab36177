/*
 * Keeps one open handle for each Bluetooth radio and turns system events into radio notices for
 * subscribers and connection or pairing notices for device objects. Starting takes the system
 * table from the parent bus, registers for radio interfaces and then enumerates the radios
 * present; later changes arrive as broadcasts or handle events, and radio changes are replayed on
 * the executor. In the radio map a handle is either open or INVALID_HANDLE_VALUE, which marks a
 * radio released but not yet removed. Queries are counted per handle so that a release can wait
 * for them. Devices are found through the registry or stack events and shared by address.
 */
#include "Windows/bluetooth_microsoft_bus.h"

#include <bthdef.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "Windows/bluetooth_microsoft_device.h"
#include "Windows/win32_bus.h"
#include "async/error_record.h"
#include "async/executors.h"
#include "bluetooth/bluetooth_text.h"
#include "device/tarnic_exceptions.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

namespace {

using Internal = IIBluetoothBus::RadioArrivalRemovalInternal;
using External = IIBluetoothBus::RadioArrivalRemovalExternal;

// The kind picks the registry branch in find_in_registry and, for classic devices, adds the
// fRemembered test to the connection and pairing checks.
constexpr u32 kClassic = 2;
constexpr u32 kLowEnergy = 3;
// Without DIGCF_PRESENT the enumeration would also list radios that are no longer plugged in.
constexpr DWORD kPresentRadioInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// The stack's values, declared here: the toolchain's headers lack some and
// declare the GUIDs only as external symbols.
constexpr GUID kRadioInterface = {
    0x0850302A, 0xB344, 0x4FDA, {0x9B, 0xE9, 0x90, 0x57, 0x6B, 0x8D, 0x46, 0xF0}};
constexpr GUID kHciEvent = {
    0xFC240062, 0x1541, 0x49BE, {0xB4, 0x63, 0x84, 0xC4, 0xDC, 0xD7, 0xBF, 0x7F}};
constexpr GUID kL2capEvent = {
    0x7EAE4030, 0xB709, 0x4AA8, {0xAC, 0x55, 0xE9, 0x53, 0x82, 0x9C, 0x9D, 0xAA}};
constexpr GUID kHciVendorEvent = {
    0x547247E6, 0x45BB, 0x4C33, {0xAF, 0x8C, 0xC0, 0x0E, 0xFE, 0x15, 0xA7, 0x1D}};
constexpr GUID kRadioInRange = {
    0xEA3B5B82, 0x26EE, 0x450E, {0xB0, 0xD8, 0xD2, 0x6F, 0xE3, 0x0A, 0x38, 0x69}};
// The L2CAP channel of HID interrupt reports. Events of other channels are dropped, so a link that
// also opens the control channel 0x11 gives one notice, not two.
constexpr u32 kPsmHidInterrupt = 0x13;
constexpr ULONG kPersonal = 0x10;
constexpr ULONG kConnected = 0x20;
constexpr ULONG kLePersonal = 0x20000;

constexpr char kClassicKey[] = "SYSTEM\\CurrentControlSet\\Enum\\BTHENUM";
constexpr char kLowEnergyKey[] = "SYSTEM\\CurrentControlSet\\Enum\\BTHLEDevice";
// A registry key name has at most 255 characters, which leaves room for the terminator.
constexpr DWORD kKeyNameRoom = 256;
constexpr DWORD kPrefixRoom = 80;

// A GUID is 16 bytes without padding (4 + 2 + 2 + 8), so comparing bytes compares exactly its
// fields.
bool same_guid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Folds ASCII letters only and leaves other bytes alone, whatever the locale. Registry names
// folded this way match only a path that is itself in lower case.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A registry key, closed on every way out.
class Key {
public:
    Key(HKEY parent, const char* name, REGSAM access) {
        // On failure the handle is nulled, so the bool conversion reads false and the destructor
        // closes nothing.
        if (RegOpenKeyExA(parent, name, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    explicit operator bool() const noexcept { return key_ != nullptr; }
    HKEY get() const noexcept { return key_; }

    // The name of subkey `index`; false at the end or for a name that does
    // not fit.
    bool subkey(DWORD index, std::string& name) const {
        char buffer[kKeyNameRoom];
        DWORD length = kKeyNameRoom;
        // The length goes in as the room including the terminator and comes out as the characters
        // without it. Any error reads as false, not just the end of the list, so a caller's loop
        // stops there.
        if (RegEnumKeyExA(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS ||
            length >= kKeyNameRoom)
            return false;
        name.assign(buffer, length);
        return true;
    }

    // Up to `room` bytes of a value of any type; the count read.
    std::size_t value(const char* name, void* out, DWORD room) const {
        // The size goes in as the room and comes out as the bytes stored. A value larger than the
        // room gives 0 rather than a cut copy, and no terminator is added, so callers that read
        // text must bound it themselves.
        DWORD size = room;
        if (RegQueryValueExA(key_, name, nullptr, nullptr, static_cast<LPBYTE>(out), &size) !=
                ERROR_SUCCESS ||
            size > room)
            return 0;
        return size;
    }

private:
    HKEY key_ = nullptr;
};

// The address of an instance key: its "BluetoothAddress" value, or else what
// the device key's name spells.
std::optional<u64> instance_address(const Key& instance, const std::string& device_key) {
    Key parameters(instance.get(), "Device Parameters", KEY_QUERY_VALUE);
    // The key name is a fallback only for a missing or short value; without this subkey there is
    // no address at all.
    if (!parameters) return std::nullopt;
    // Zeroed so that a six-byte value leaves the two top bytes of the address 0.
    unsigned char bytes[8] = {};
    // Six bytes at least: a shorter value is no address.
    if (parameters.value("BluetoothAddress", bytes, sizeof bytes) >= 6) {
        // The value is stored lowest byte first, so the fold runs from the last byte down: 66 55
        // 44 33 22 11 00 00 becomes 0x112233445566.
        u64 address = 0;
        for (int k = 7; k >= 0; --k)
            address = (address << 8) | bytes[k];
        return address;
    }
    return address_from_key_name(device_key);
}

// The name of a device-interface broadcast, when it ends inside the record.
bool broadcast_name(const DEV_BROADCAST_DEVICEINTERFACE_W& record, std::size_t size,
                    std::wstring& name) {
    constexpr std::size_t at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // Even an empty name needs one character for its terminator.
    if (size < at + sizeof(wchar_t)) return false;
    // The search for the terminator stays inside the size the record gives. With 10 bytes after
    // the offset the room is 5 characters: a name of 4 passes, while 5 without a terminator makes
    // length equal room and is refused.
    const std::size_t room = (size - at) / sizeof(wchar_t);
    const std::size_t length = wcsnlen(record.dbcc_name, room);
    if (length == room) return false;
    name.assign(record.dbcc_name, length);
    return true;
}

// The event's structure that follows the handle broadcast's fixed part, when
// the record holds all of it.
template <class Data>
bool event_data(const DEV_BROADCAST_HANDLE& record, std::size_t size, Data& out) {
    constexpr std::size_t at = offsetof(DEV_BROADCAST_HANDLE, dbch_data);
    if (size < at + sizeof(Data)) return false;
    // Copied rather than cast, because the position of dbch_data need not suit the alignment of
    // Data.
    std::memcpy(&out, reinterpret_cast<const unsigned char*>(&record) + at, sizeof(Data));
    return true;
}

// The system call checks dwSize to recognise the structure, so it must be set before each query.
// The other fields start at zero, so flags that are not filled in read as false.
BLUETOOTH_DEVICE_INFO device_info_for(u64 address) {
    BLUETOOTH_DEVICE_INFO info{};
    info.dwSize = sizeof(info);
    info.Address.ullLong = address;
    return info;
}

} // namespace

// The parent is held weakly: each use locks it and must cope with it being gone. Its executor is
// taken over here, so the bus's queued jobs run where the parent's do.
BluetoothMicrosoftBus::BluetoothMicrosoftBus(std::shared_ptr<Win32Bus> parent, bool enabled)
    : parent_(parent), enabled_(enabled) {
    if (parent) set_executor(parent->get_executor());
}

BluetoothMicrosoftBus::~BluetoothMicrosoftBus() {
    stop();
}

void BluetoothMicrosoftBus::set_registry_root(HKEY root) {
    registry_root_ = root;
}

// Null until start has finished. The load of the flag pairs with its store at the end of start, so
// system_ can be read without a lock.
std::shared_ptr<IWin32System> BluetoothMicrosoftBus::table() const {
    // Written once by start, before the started flag.
    return started_.load() ? system_ : nullptr;
}

// Callers set the thread's last error before calling this. When the parent or the manager is gone,
// nothing is reported.
void BluetoothMicrosoftBus::report(const char* context) {
    auto parent = parent_.lock();
    if (!parent) return;
    if (auto manager = parent->device_manager().lock()) manager->report_unreported_error(context);
}

// ---- start and stop

bool BluetoothMicrosoftBus::start() {
    // Checked again under the mutex: this look spares the lock once started, the second keeps two
    // threads from registering twice.
    if (started_.load()) return true;
    if (!enabled_) {
        set_last_error(ErrorCode::IgnoringBluetoothDevice);
        return false;
    }
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (started_.load()) return true;
    // The bus subscribes to its own internal events, so a broadcast published by on_device_change
    // comes back to onRadioArrival or onRadioRemoval on the executor instead of the notifying
    // thread. This precedes the registration, so its first broadcast already has a listener.
    std::shared_ptr<Producer<Internal>> self = shared_from_this();
    Subscriber<Internal>::subscribe(self, make_weak_executor(get_executor(), weak_from_this()));
    auto parent = parent_.lock();
    if (!parent) {
        set_last_error(ErrorCode::ShuttingDown);
        return false;
    }
    try {
        // Must come first: the enumeration and onRadioArrival use system_ directly, since table()
        // still answers null at this point.
        parent->ensure_started(nullptr, &system_);
        // Without it the radios of this start are all the bus learns of.
        radio_interface_notification_ = parent->register_interface_notification(&kRadioInterface);
        parent.reset();
        // Runs after the registration so that a radio plugged in between the two is not missed.
        // One seen by both is opened once, because onRadioArrival looks for an open handle first.
        enumerate_radios();
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        // The next start registers again: this one's registration goes.
        if (radio_interface_notification_) {
            if (auto p = parent_.lock())
                p->unregister_interface_notification(radio_interface_notification_);
            radio_interface_notification_ = nullptr;
        }
        return false;
    }
    // Set last, since it is what lets other threads use system_ through table().
    started_ = true;
    return true;
}

void BluetoothMicrosoftBus::stop() {
    if (!started_.load()) return;
    if (auto parent = parent_.lock()) {
        // Copies are taken under the lock and the unregistering is done outside it: the handle
        // callback takes radio_mutex_ in release_radio and would deadlock if it ran during the
        // call.
        std::map<HDEVNOTIFY, std::string> registered;
        std::map<std::string, HANDLE> open;
        {
            std::unique_lock<std::mutex> lock(radio_mutex_);
            registered = notification_radios_;
            // Keeps the real handle values, which the parent needs below, before the map's own are
            // marked invalid.
            open = radios_;
            // The HID bus closes them next: no query may still use them.
            for (auto& [path, handle] : radios_)
                handle = INVALID_HANDLE_VALUE;
            // Walks the copy because each wait lets go of the mutex, and radios_ may change
            // meanwhile.
            for (const auto& [path, handle] : open)
                await_queries_locked(lock, handle);
        }
        // A radio released earlier has INVALID_HANDLE_VALUE in the copy, but its registration
        // still exists and is withdrawn here too.
        for (const auto& [notification, radio] : registered)
            parent->unregister_handle_notification(notification, open[radio]);
        if (radio_interface_notification_)
            parent->unregister_interface_notification(radio_interface_notification_);
    }
    // The maps are cleared even when the parent is already gone.
    std::lock_guard<std::mutex> lock(radio_mutex_);
    notification_radios_.clear();
    radio_notifications_.clear();
    radio_interface_notification_ = nullptr;
    radios_.clear();
}

// ---- radios

void BluetoothMicrosoftBus::enumerate_radios() {
    IWin32System& system = *system_;
    ScopedDeviceInfoSet set(system, system.SetupDiGetClassDevsW(&kRadioInterface, nullptr, nullptr,
                                                                kPresentRadioInterfaces));
    if (!set.valid()) return;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!system.SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kRadioInterface, index, &data))
            return;
        // The first call passes no buffer and is expected to fail; it only fills in the size
        // needed. A size still 0 means that nothing was learned, and that radio is skipped.
        DWORD required = 0;
        system.SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
        if (required == 0) continue;
        // DWORD elements give the variable-length record its alignment, and the vector must
        // outlive the pointer into it.
        std::vector<DWORD> storage = win32_lookup::interface_detail_buffer(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        // The lower-case path becomes the key in radios_. Broadcast names are folded the same way,
        // so both routes name a radio alike.
        if (system.SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr,
                                                    nullptr))
            onRadioArrival(to_utf8_lower(detail->DevicePath));
    }
}

void BluetoothMicrosoftBus::on_device_change(u32 event, const void* record) {
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(record);
    if (!header) return;
    const std::size_t size = header->dbch_size;
    // A vetoed removal counts as an arrival, since the radio stays and has to be opened again.
    // Likewise a mere request to remove already counts as a removal, so that the open handle does
    // not block it.
    const bool arrival = event == DBT_DEVICEARRIVAL || event == DBT_DEVICEQUERYREMOVEFAILED;
    const bool removal = event == DBT_DEVICEQUERYREMOVE || event == DBT_DEVICEREMOVECOMPLETE;
    if ((arrival || removal) && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        const auto& broadcast = *static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
        std::wstring name;
        if (!same_guid(broadcast.dbcc_classguid, kRadioInterface) ||
            !broadcast_name(broadcast, size, name))
            return;
        std::string radio = to_utf8_lower(name.c_str());
        if (arrival) {
            Producer<Internal>::notify([radio](Internal* s) { s->onRadioArrival(radio); },
                                       "RadioArrivalRemovalInternal::onRadioArrival");
        } else {
            Producer<Internal>::notify([radio](Internal* s) { s->onRadioRemoval(radio); },
                                       "RadioArrivalRemovalInternal::onRadioRemoval");
        }
    } else if (event == DBT_CUSTOMEVENT && header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
               size >= offsetof(DEV_BROADCAST_HANDLE, dbch_data)) {
        // Stack events are handled at once on the notifying thread, unlike the radio broadcasts
        // above, which go through the subscription.
        on_stack_event(*static_cast<const DEV_BROADCAST_HANDLE*>(record), size);
    }
}

void BluetoothMicrosoftBus::onRadioArrival(std::string radio) {
    {
        // Enumeration on a device's thread and a notification's job may
        // bring the same radio: it is opened once.
        std::lock_guard<std::mutex> change(radio_change_mutex_);
        // Three cases follow: an open radio is left as it is, an unknown one is opened and
        // registered, and a released one is opened anew with its old registration remembered for
        // withdrawal.
        bool open = false;
        HDEVNOTIFY released = nullptr;
        {
            std::lock_guard<std::mutex> lock(radio_mutex_);
            auto found = radios_.find(radio);
            if (found != radios_.end()) {
                open = found->second != INVALID_HANDLE_VALUE;
                if (!open) released = notification_of_locked(radio);
            }
        }
        if (!open) {
            // Jobs of the notifications run only once start has the table.
            if (!system_) return;
            IWin32System& system = *system_;
            auto wide = to_wide(radio);
            // Opened without radio_mutex_, so queries on other radios go on meanwhile;
            // radio_change_mutex_ alone keeps a second arrival or a removal out.
            HANDLE handle = system.CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                set_last_error(ErrorCode::Win32PnPFailure, "CreateFile", GetLastError());
                report("BluetoothMicrosoftBus::onRadioArrival");
                return;
            }
            auto parent = parent_.lock();
            if (!parent) {
                // Until the registration succeeds the handle belongs to this function, so each
                // failing exit closes it. Afterwards the parent closes it.
                CloseHandle(handle);
                set_last_error(ErrorCode::ShuttingDown);
                return;
            }
            HDEVNOTIFY notification =
                parent->register_handle_notification(handle, radio_handle_events(radio));
            if (!notification) {
                // The registration ran on the window thread: its system error
                // came back in the thread's last error, not in GetLastError.
                const u32 error = get_last_error().value;
                CloseHandle(handle);
                set_last_error(ErrorCode::Win32PnPFailure,
                               "registerDeviceNotificationAndTakeOwnershipOfHandle", error);
                report("BluetoothMicrosoftBus::onRadioArrival");
                return;
            }
            // A radio whose removal was vetoed: its old registration, on the
            // handle the HID bus closed, goes.
            if (released) parent->unregister_handle_notification(released, INVALID_HANDLE_VALUE);
            // The three maps change under one lock so that they agree: path to handle, handle to
            // notification, notification to path. The old notification goes first, or
            // notification_of_locked could find it for the same path.
            std::lock_guard<std::mutex> lock(radio_mutex_);
            if (released) notification_radios_.erase(released);
            radios_[radio] = handle;
            radio_notifications_[handle] = notification;
            notification_radios_[notification] = radio;
        }
    }
    // Sent after the change lock is released, and also for a radio that was already open, so a
    // subscriber can hear of the same radio twice.
    Producer<External>::notify([radio](External* s) { s->onRadioArrival(radio); },
                               "RadioArrivalRemovalInternal::onRadioArrival");
}

// The caller must hold radio_mutex_. The map is keyed by notification, so finding one by path
// takes a walk; null means the radio has none.
HDEVNOTIFY BluetoothMicrosoftBus::notification_of_locked(const std::string& radio) const {
    for (const auto& [notification, path] : notification_radios_)
        if (path == radio) return notification;
    return nullptr;
}

std::function<void(HandleEvent)> BluetoothMicrosoftBus::radio_handle_events(std::string radio) {
    // The system asks only a handle's registration whether it may remove the
    // radio, and tells only it that the removal was vetoed.
    executor queue = make_weak_executor(get_executor(), weak_from_this());
    std::weak_ptr<BluetoothMicrosoftBus> weak = weak_from_this();
    // Only a weak reference is captured, so a registration that outlives the bus neither keeps it
    // alive nor reaches a destroyed one.
    return [queue, weak, radio](HandleEvent event) {
        if (event == HandleEvent::QueryRemove || event == HandleEvent::RemovePending ||
            event == HandleEvent::RemoveComplete || event == HandleEvent::BusClosing) {
            // The HID bus closes the handle as soon as this returns, on
            // whichever of these came first (a radio pulled out is asked
            // nothing): from now on nothing may query it. Only the
            // notifications wait for the queue.
            auto self = weak.lock();
            // One removal can bring several of these events. Only the first finds the radio open;
            // for the rest release_radio answers false, so the disconnect job is queued once.
            if (!self || !self->release_radio(radio)) return;
            self.reset();
            // The HID bus ends: no radio is removed.
            if (event == HandleEvent::BusClosing) return;
            async(
                queue,
                [weak, radio] {
                    if (auto self = weak.lock()) self->onRadioReleased(radio);
                },
                "BluetoothMicrosoftBus::onRadioReleased")
                .ignore();
        } else if (event == HandleEvent::QueryRemoveFailed) {
            // The radio was released when the removal was asked for, so its entry holds
            // INVALID_HANDLE_VALUE; onRadioArrival sees that and opens it again.
            async(
                queue,
                [weak, radio] {
                    if (auto self = weak.lock()) self->onRadioArrival(radio);
                },
                "BluetoothMicrosoftBus::onRadioArrival")
                .ignore();
        }
    };
}

// True only for the call that takes the radio from open to released. It returns once the queries
// on the handle have ended or the wait has run out, because the handle is closed right after.
bool BluetoothMicrosoftBus::release_radio(const std::string& radio) {
    std::unique_lock<std::mutex> lock(radio_mutex_);
    auto found = radios_.find(radio);
    if (found == radios_.end() || found->second == INVALID_HANDLE_VALUE) return false;
    // The HID bus closes the handle; the registration stays, to hear
    // whether the removal goes through.
    radio_notifications_.erase(found->second);
    // Comes after the erase above, which needs the handle value that this call overwrites.
    withdraw_locked(lock, found);
    return true;
}

HANDLE BluetoothMicrosoftBus::withdraw_locked(std::unique_lock<std::mutex>& lock,
                                              std::map<std::string, HANDLE>::iterator radio) {
    const HANDLE handle = radio->second;
    if (handle == INVALID_HANDLE_VALUE) return handle;
    // Marked before the wait, which lets go of the mutex: a query that starts meanwhile finds no
    // open handle, so the count can only fall.
    radio->second = INVALID_HANDLE_VALUE;
    await_queries_locked(lock, handle);
    return handle;
}

void BluetoothMicrosoftBus::await_queries_locked(std::unique_lock<std::mutex>& lock,
                                                 HANDLE handle) {
    // Once closed, the value may be another radio's next handle: a query
    // still on this one would ask that radio.
    if (handle == INVALID_HANDLE_VALUE || queries_in_flight_.count(handle) == 0) return;
    ++releases_waiting_;
    // The wait frees the mutex, which the ending query needs to lower its count. It is bounded:
    // after kQueryWaitMs the release goes on even if a query still hangs.
    queries_ended_.wait_for(lock, std::chrono::milliseconds(kQueryWaitMs),
                            [&] { return queries_in_flight_.count(handle) == 0; });
    --releases_waiting_;
}

std::size_t BluetoothMicrosoftBus::releases_waiting_for_test() {
    std::lock_guard<std::mutex> lock(radio_mutex_);
    return releases_waiting_;
}

void BluetoothMicrosoftBus::onRadioReleased(std::string radio) {
    {
        // A vetoed removal may have opened the radio again meanwhile.
        std::lock_guard<std::mutex> change(radio_change_mutex_);
        // Taken after radio_change_mutex_, the order used wherever both are held. An entry that is
        // gone or open again means that a removal or a reopening came first, and this job has
        // nothing to tell.
        std::lock_guard<std::mutex> lock(radio_mutex_);
        auto found = radios_.find(radio);
        if (found == radios_.end() || found->second != INVALID_HANDLE_VALUE) return;
    }
    // Devices are disconnected before the subscribers hear that the radio is gone.
    disconnect_devices_on(radio);
    Producer<External>::notify([radio](External* s) { s->onRadioRemoval(radio); },
                               "RadioArrivalRemovalInternal::onRadioRemoval");
}

void BluetoothMicrosoftBus::disconnect_devices_on(const std::string& radio) {
    std::vector<std::shared_ptr<BluetoothMicrosoftDevice>> devices;
    {
        // Strong references are collected under the lock and the devices called without it, so a
        // device that calls back into the bus cannot deadlock, nor be destroyed midway.
        std::lock_guard<std::mutex> lock(device_mutex_);
        for (const auto& [address, device] : devices_)
            if (device) devices.push_back(device);
    }
    // The look at the device's radio and the disconnect are one step of the
    // device's: a connection through another radio meanwhile wins.
    for (const auto& device : devices)
        device->notify_radio_removed(radio);
}

// Forgets the radio altogether, whereas release_radio keeps its entry and registration in case the
// removal is vetoed.
void BluetoothMicrosoftBus::onRadioRemoval(std::string radio) {
    bool known = false;
    {
        std::lock_guard<std::mutex> change(radio_change_mutex_);
        HANDLE handle = nullptr;
        HDEVNOTIFY notification = nullptr;
        {
            std::unique_lock<std::mutex> lock(radio_mutex_);
            auto found = radios_.find(radio);
            if (found != radios_.end()) {
                known = true;
                // Read before withdraw_locked overwrites it, since the unregistering and the last
                // erase need it. For a radio already released it is INVALID_HANDLE_VALUE.
                handle = found->second;
                notification = notification_of_locked(radio);
                // The HID bus closes the handle when the registration goes.
                withdraw_locked(lock, found);
            }
        }
        // radio_mutex_ is dropped for the call to the parent and taken again for the erasing.
        // radio_change_mutex_ stays held throughout, so no arrival can reopen the radio between
        // the two.
        if (known) {
            if (auto parent = parent_.lock())
                parent->unregister_handle_notification(notification, handle);
            std::lock_guard<std::mutex> lock(radio_mutex_);
            notification_radios_.erase(notification);
            radios_.erase(radio);
            radio_notifications_.erase(handle);
        }
    }
    // A released radio's own job may not have run yet; a device it told
    // already is disconnected and is not told again.
    if (known) disconnect_devices_on(radio);
    // Sent even for a radio the bus never opened.
    Producer<External>::notify([radio](External* s) { s->onRadioRemoval(radio); },
                               "RadioArrivalRemovalInternal::onRadioRemoval");
}

bool BluetoothMicrosoftBus::has_radio(std::string radio) {
    std::lock_guard<std::mutex> lock(radio_mutex_);
    // A released radio (its removal asked for) is not open.
    if (radio == BluetoothMicrosoftDevice::kUnknownRadio) return !radio_notifications_.empty();
    auto found = radios_.find(radio);
    return found != radios_.end() && found->second != INVALID_HANDLE_VALUE;
}

std::string BluetoothMicrosoftBus::radio_for_notification(HDEVNOTIFY notification) {
    std::lock_guard<std::mutex> lock(radio_mutex_);
    // A released radio keeps its registration, so late events on it still find their path. An
    // unknown notification gives an empty string.
    auto found = notification_radios_.find(notification);
    return found == notification_radios_.end() ? std::string() : found->second;
}

// ---- devices

std::shared_ptr<IBluetoothDevice> BluetoothMicrosoftBus::device_for_path(std::string path) {
    // Held through the registry walk, so two callers with the same path cannot both search.
    std::lock_guard<std::mutex> lock(path_mutex_);
    auto cached = path_cache_.find(path);
    if (cached != path_cache_.end()) return cached->second;
    std::shared_ptr<IBluetoothDevice> result = find_in_registry(path, kClassic);
    if (!result) result = find_in_registry(path, kLowEnergy);
    // Null is stored as well: a path found to belong to no Bluetooth device is not searched for
    // again.
    path_cache_[path] = result;
    return result;
}

std::shared_ptr<BluetoothMicrosoftDevice> BluetoothMicrosoftBus::find_in_registry(std::string path,
                                                                                  u32 kind) {
    // Any other kind yields no key and so no device.
    const char* enumerator = kind == kClassic     ? kClassicKey
                             : kind == kLowEnergy ? kLowEnergyKey
                                                  : nullptr;
    if (!enumerator) return nullptr;
    Key devices(registry_root_.load(), enumerator, KEY_ENUMERATE_SUB_KEYS);
    if (!devices) return nullptr;
    std::shared_ptr<BluetoothMicrosoftDevice> result;
    std::string device_name;
    // Two levels are walked: device keys, then their instances. A device key counts only if its
    // name occurs in the path, and the walk ends at the first instance that gives an address.
    for (DWORD d = 0; !result && devices.subkey(d, device_name); ++d) {
        if (path.find(folded(device_name)) == std::string::npos) continue;
        Key device(devices.get(), device_name.c_str(), KEY_ENUMERATE_SUB_KEYS);
        if (!device) continue;
        std::string instance_name;
        for (DWORD i = 0; !result && device.subkey(i, instance_name); ++i) {
            // An instance matches either by its own name in the path or, failing that, by its
            // ParentIDPrefix value.
            const bool named = path.find(folded(instance_name)) != std::string::npos;
            Key instance(device.get(), instance_name.c_str(),
                         KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
            if (!instance) continue;
            if (!named) {
                // The extra zero byte keeps the text terminated even when a value fills all 80
                // bytes without a terminator.
                char prefix[kPrefixRoom + 1] = {};
                const std::size_t read = instance.value("ParentIDPrefix", prefix, kPrefixRoom);
                // The value as stored, up to its terminator if it has one.
                if (read == 0) continue;
                const std::string value(prefix, strnlen(prefix, read));
                // An empty text would be found at position 0 of any path and match the wrong
                // device.
                if (value.empty() || path.find(value) == std::string::npos) continue;
            }
            if (auto address = instance_address(instance, device_name))
                result = get_or_create_device(*address, kind);
        }
    }
    return result;
}

std::shared_ptr<BluetoothMicrosoftDevice> BluetoothMicrosoftBus::find_device(u64 address) {
    std::lock_guard<std::mutex> lock(device_mutex_);
    auto found = devices_.find(address);
    return found == devices_.end() ? nullptr : found->second;
}

std::shared_ptr<BluetoothMicrosoftDevice> BluetoothMicrosoftBus::get_or_create_device(u64 address,
                                                                                      u32 kind) {
    // A known device keeps the kind it was made with, whatever kind is asked for now. A new one is
    // built outside device_mutex_, and if another thread inserted first, emplace leaves that one
    // in place and this one is dropped.
    if (auto known = find_device(address)) return known;
    auto made = std::make_shared<BluetoothMicrosoftDevice>(
        shared_from_this(), bluetooth_address_text(address), address, kind);
    // A device made meanwhile by another thread stays the one.
    std::lock_guard<std::mutex> lock(device_mutex_);
    return devices_.emplace(address, std::move(made)).first->second;
}

std::string BluetoothMicrosoftBus::radio_of_device_path(std::string path) {
    // Asked only by devices whose bus has started.
    auto system = table();
    if (!system) return {};
    std::string id = system->instance_id_of_interface(std::move(path));
    // Each round replaces the id with its parent's. The first two ancestors are passed over; the
    // third and then the fourth are asked for a radio interface, and the first path found is
    // returned.
    for (int level = 1; level <= 4; ++level) {
        system->parent_instance_id(id);
        if (level < 3) continue;
        std::string radio = system->interface_path_of_instance(id, &kRadioInterface);
        if (!radio.empty()) return radio;
    }
    return {};
}

void BluetoothMicrosoftBus::on_stack_event(const DEV_BROADCAST_HANDLE& record, std::size_t size) {
    const GUID& event = record.dbch_eventguid;
    // These events carry nothing the bus acts on.
    if (same_guid(event, kHciEvent) || same_guid(event, kHciVendorEvent)) return;
    if (same_guid(event, kL2capEvent)) {
        BTH_L2CAP_EVENT_INFO info;
        if (!event_data(record, size, info) || info.psm != kPsmHidInterrupt) return;
        const std::string radio = radio_for_notification(record.dbch_hdevnotify);
        // A connection may create the device object, while a disconnection of an address never
        // seen is ignored.
        if (info.connected) {
            get_or_create_device(info.bthAddress, kClassic)->notify_connected(radio);
        } else if (auto device = find_device(info.bthAddress)) {
            device->notify_disconnected(radio);
        }
        return;
    }
    if (!same_guid(event, kRadioInRange)) return;
    BTH_RADIO_IN_RANGE info;
    if (!event_data(record, size, info)) return;
    const std::string radio = radio_for_notification(record.dbch_hdevnotify);
    const ULONG flags = info.deviceInfo.flags;
    const ULONG previous = info.previousDeviceFlags;
    // The bits lost and gained by this event. From previous 0x20020 to flags 0x20000, cleared is
    // 0x20 and added is 0: the link went but the pairing stayed, so the device is told of a
    // disconnect and not of an unpairing.
    const ULONG cleared = previous & ~flags;
    const ULONG added = flags & ~previous;
    // Both bits are needed for a link to count here. A connected bit without the low-energy one is
    // left to the L2CAP event above.
    constexpr ULONG kLinked = kConnected | kLePersonal;
    auto device = find_device(info.deviceInfo.address);
    if (device) {
        device->notify_pairing_update(radio);
        if ((previous & kLinked) == kLinked && (cleared & kLinked) != 0)
            device->notify_disconnected(radio);
        // Losing either pairing bit is enough, and it is told after the disconnect when both
        // happen in one event.
        if ((cleared & (kPersonal | kLePersonal)) != 0) device->notify_unpaired(radio);
    }
    // Acts only on the change: from 0x20000 to 0x20020 the added bit 0x20 completes the pair,
    // while a repeated 0x20020 adds nothing and is not told again.
    if ((flags & kLinked) == kLinked && (added & kLinked) != 0) {
        if (!device) device = get_or_create_device(info.deviceInfo.address, kLowEnergy);
        device->notify_connected(radio);
    }
}

// ---- what the stack knows

std::optional<DWORD> BluetoothMicrosoftBus::query_device(HANDLE radio, BLUETOOTH_DEVICE_INFO& info,
                                                         const char* exception_context) {
    // The answer has two levels: a value is the system's own result code, which the caller judges,
    // and nullopt means the call threw and has already been reported.
    auto system = table();
    if (!system) return ERROR_INVALID_HANDLE;
    try {
        return system->BluetoothGetDeviceInfo(radio, &info);
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        report(exception_context);
        return std::nullopt;
    }
}

// Counts a query on a radio's handle for as long as the object lives, so a release can wait for
// it. Keep its scope to the system call alone, as a release blocks meanwhile.
class BluetoothMicrosoftBus::QueryHold {
public:
    QueryHold(BluetoothMicrosoftBus& bus, const std::string& radio) : bus_(bus) {
        // The look at the handle and the count share one lock with the withdrawal. So either the
        // release sees this query and waits, or the query sees the invalid handle and is not made.
        std::lock_guard<std::mutex> lock(bus.radio_mutex_);
        auto found = bus.radios_.find(radio);
        if (found == bus.radios_.end() || found->second == INVALID_HANDLE_VALUE) return;
        handle_ = found->second;
        ++bus.queries_in_flight_[handle_];
    }
    ~QueryHold() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        {
            std::lock_guard<std::mutex> lock(bus_.radio_mutex_);
            auto found = bus_.queries_in_flight_.find(handle_);
            // The entry is erased with the last query, since the waiting side tests for its
            // absence and not for a zero.
            if (found == bus_.queries_in_flight_.end() || --found->second != 0) return;
            bus_.queries_in_flight_.erase(found);
        }
        // Wakes all waiters, because releases of different handles share this condition and each
        // checks its own.
        bus_.queries_ended_.notify_all();
    }
    QueryHold(const QueryHold&) = delete;
    QueryHold& operator=(const QueryHold&) = delete;

    HANDLE handle() const { return handle_; }

private:
    BluetoothMicrosoftBus& bus_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool BluetoothMicrosoftBus::get_connect_state_via_bgdi(u64 address, u32 kind, bool* connected,
                                                       std::string* radio, std::string* name) {
    // Only the paths are copied, so the radios can be asked one after another without holding the
    // lock; each handle is looked up afresh.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(radio_mutex_);
        for (const auto& [path, handle] : radios_)
            paths.push_back(path);
    }
    // Stays so when no radio is open. The first failing answer changes it, and any success
    // overrides that: if one radio fails and the next answers, the result is true.
    ErrorCode code = ErrorCode::NoBluetoothRadio;
    DWORD first_failure = 0;
    bool found_connected = false;
    for (const auto& path : paths) {
        // Each radio's handle as it is now: one released meanwhile is asked
        // no more, since its value may be another radio's by now.
        std::optional<DWORD> answer;
        // Each radio answers into a fresh record: nothing of another's stays.
        BLUETOOTH_DEVICE_INFO info = device_info_for(address);
        {
            // This scope ends the hold before the answer is judged, so reporting an error does not
            // delay a release.
            QueryHold hold(*this, path);
            if (hold.handle() == INVALID_HANDLE_VALUE) continue;
            answer = query_device(hold.handle(), info, "update_connect_state exception");
        }
        if (!answer) return false;
        const DWORD r = *answer;
        if (r != ERROR_SUCCESS) {
            // Only the first failure is recorded and reported, and none after a radio has
            // answered.
            if (code == ErrorCode::NoBluetoothRadio) {
                code = ErrorCode::CannotGetBluetoothDeviceInfo;
                first_failure = r;
                set_last_error(code, nullptr, r);
                report("get_connect_state_via_bgdi");
            }
            continue;
        }
        code = ErrorCode::Success;
        // A radio that has the device connected decides; the others only
        // until one does.
        const bool is_connected = info.fConnected && (kind != kClassic || info.fRemembered);
        // A classic device counts as connected only if it is also remembered. Once one radio has
        // it connected, a later radio without it leaves the outputs alone; a later one that has it
        // connected replaces them.
        if (found_connected && !is_connected) continue;
        found_connected = is_connected;
        if (name) {
            // Terminated by force, so the conversion cannot run past the array if the name fills
            // it.
            info.szName[BLUETOOTH_MAX_NAME_SIZE - 1] = L'\0';
            *name = to_utf8(info.szName);
        }
        if (connected) *connected = is_connected;
        // An empty radio tells the caller that the device is known to a radio but connected
        // through none.
        if (radio) {
            if (is_connected)
                *radio = path;
            else
                radio->clear();
        }
    }
    set_last_error(code, nullptr, first_failure);
    return code == ErrorCode::Success;
}

bool BluetoothMicrosoftBus::verify_pairing(u64 address, std::string& radio, u32 kind) {
    // No particular radio can be asked, so the pairing is taken as it stands.
    if (radio == BluetoothMicrosoftDevice::kUnknownRadio) return true;
    BLUETOOTH_DEVICE_INFO info = device_info_for(address);
    std::optional<DWORD> answer;
    {
        // The radio's release waits for this query before its handle closes.
        QueryHold hold(*this, radio);
        if (hold.handle() == INVALID_HANDLE_VALUE) {
            set_last_error(ErrorCode::NoBluetoothRadio);
            return false;
        }
        answer = query_device(hold.handle(), info, "verify_pairing exception");
    }
    if (!answer) return false;
    const DWORD r = *answer;
    if (r != ERROR_SUCCESS) {
        set_last_error(ErrorCode::CannotGetBluetoothDeviceInfo, nullptr, r);
        report("verify_pairing");
        return false;
    }
    // The verdict goes out through the radio argument: true means only that the radio answered,
    // and an emptied radio means that it no longer remembers the classic device. For other kinds
    // the radio is left as it was.
    if (kind == kClassic && !info.fRemembered) radio.clear();
    set_last_error(ErrorCode::Success);
    return true;
}

} // namespace tarnic
