#include "Windows/win32_bus.h"

#include <cstddef>
#include <cwchar>
#include <exception>
#include <utility>

#include "Windows/bluetooth_microsoft_bus.h"
#include "Windows/win32_device.h"
#include "async/error_record.h"
#include "async/thread_name.h"
#include "bluetooth/gatt_bus.h"
#include "bluetooth/winrt_bluetooth_bus.h"
#include "device/tarnic_exceptions.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

namespace {

constexpr wchar_t kWindowName[] = L"Qorl_Tarnic_MainWindow";
constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
constexpr u32 kKindUsb = 0;
constexpr u32 kKindBluetooth = 2;
constexpr u32 kKindBluetoothLe = 3;
constexpr u32 kKindOther = 6;
// Configuration items without a text name.
constexpr ConfigItem kWinRTBluetoothItem = static_cast<ConfigItem>(13);

// DEVPKEY_Device_EnumeratorName.
constexpr DEVPROPKEY kEnumeratorName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 24};

[[noreturn]] void throw_pnp(const char* text, DWORD error) {
    throw TarnicExceptionWin32PnPFailure(text, error);
}

// A record the table fills, with its size field set.
template <class Record>
Record sized() {
    Record record{};
    record.cbSize = sizeof(Record);
    return record;
}

// The detail of one interface of `set`: its path and, when asked, its device
// information. Throws Win32PnPFailure as SetupAPI fails.
std::string interface_detail(IWin32System& system, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data,
                             SP_DEVINFO_DATA* info) {
    DWORD required = 0;
    if (!system.SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER)
            throw_pnp("SetupDiGetDeviceInterfaceDetail probe failed", error);
    }
    if (required == 0) throw_pnp("SetupDiGetDeviceInterfaceDetail failed", ERROR_INVALID_DATA);
    std::vector<DWORD> storage = win32_lookup::interface_detail_buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    if (!system.SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, &required, info))
        throw_pnp("SetupDiGetDeviceInterfaceDetail failed", GetLastError());
    return to_utf8_lower(detail->DevicePath);
}

// The name of a device-interface broadcast, when `header` is one of `size`
// bytes whose name ends inside it.
bool interface_name(const DEV_BROADCAST_DEVICEINTERFACE_W& record, std::size_t size,
                    std::wstring& name) {
    constexpr std::size_t at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (size < at + sizeof(wchar_t)) return false;
    const std::size_t room = (size - at) / sizeof(wchar_t);
    const wchar_t* text = record.dbcc_name;
    const std::size_t length = wcsnlen(text, room);
    if (length == room) return false;
    name.assign(text, length);
    return true;
}

void report_to_manager(const std::weak_ptr<IDeviceManager>& weak, const char* context) {
    if (auto manager = weak.lock()) manager->report_unreported_error(context);
}

} // namespace

// A notification request and its answer, shared by the sender and the window
// thread: a sender that gives up leaves the record to the window.
struct Win32Bus::Request {
    NotificationRequest record{};
    std::function<void(HandleEvent)> on_handle;
    // Under the window state's request mutex.
    bool served = false;
    bool abandoned = false;
};

// Everything the window thread touches. The thread owns it, so the bus may go
// while the window is still serving a message (the window's user data points
// here, never at the bus).
struct Win32Bus::WindowState {
    struct Registration {
        HANDLE handle;
        std::function<void(HandleEvent)> on_handle;
    };

    std::weak_ptr<Win32Bus> bus;
    std::weak_ptr<IDeviceManager> manager;
    std::shared_ptr<IWin32System> system;
    GUID hid_class{};
    std::atomic<HWND> window{nullptr};

    std::mutex ready_mutex;
    std::condition_variable ready_condition;
    bool ready = false;

    std::mutex map_mutex;
    std::map<HDEVNOTIFY, Registration> handles;
    // The window thread's alone.
    std::set<HDEVNOTIFY> interfaces;

    // The records the library issued and the window has not taken yet.
    std::mutex request_mutex;
    std::map<const NotificationRequest*, std::shared_ptr<Request>> issued;

    void set_ready() {
        {
            std::lock_guard<std::mutex> lock(ready_mutex);
            ready = true;
        }
        ready_condition.notify_all();
    }

    LRESULT windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void onDeviceChange(u32 event, LPARAM lparam);
    void serve(const NotificationRequest* address);
    void handle_event(HANDLE file, HDEVNOTIFY notification, HandleEvent event);
    void publish(bool plug, const std::string& path);
    void publish_power();
    void forward(u32 event, const DEV_BROADCAST_HDR* header);

    // Null, with the thread's last error (`failure`, `message`, the system
    // error), when the system refuses.
    HDEVNOTIFY register_filter(void* filter, ErrorCode failure, const char* message);
    HDEVNOTIFY addHandleNotification(HANDLE file, std::function<void(HandleEvent)> on_handle);
    void removeHandleNotification(HDEVNOTIFY notification, HANDLE file, bool close_it);
    HDEVNOTIFY addInterfaceNotification(const GUID& interface_class);
    void removeInterfaceNotification(HDEVNOTIFY notification);
    void teardown();
};

// ---- object

std::shared_ptr<Win32Bus> Win32Bus::create(std::shared_ptr<IDeviceManager> manager) {
    auto bus = std::make_shared<Win32Bus>(std::move(manager));
    bus->create_bluetooth_buses();
    return bus;
}

void Win32Bus::create_bluetooth_buses() {
    bool classic = false;
    bool ble = false;
    bool ble_monitor = false;
    bool gattkx = false;
    bool winrt = false;
    readConfigItem(ConfigItem::Bluetooth, &classic);
    readConfigItem(ConfigItem::Ble, &ble);
    readConfigItem(ConfigItem::BleMonitor, &ble_monitor);
    readConfigItem(ConfigItem::Gattkx, &gattkx);
    readConfigItem(kWinRTBluetoothItem, &winrt);
    // The Windows Runtime bus replaces every other Bluetooth bus.
    if (winrt && gattkx) {
        winrt_bus_ = std::make_shared<WinRTBluetoothBus>(shared_from_this(), ble);
        return;
    }
    if (ble || ble_monitor) gatt_buses_.push_back(std::make_shared<GattBus>(shared_from_this()));
    // Classic Bluetooth: always one bus, enabled by either Bluetooth item; a
    // disabled one still tells which device stands behind a path.
    bluetooth_buses_.push_back(
        std::make_shared<BluetoothMicrosoftBus>(shared_from_this(), classic || ble));
}

Win32Bus::Win32Bus(std::shared_ptr<IDeviceManager> manager)
    : manager_(manager), state_(std::make_shared<WindowState>()) {
    state_->manager = manager_;
    if (manager) {
        set_executor(manager->get_executor());
        config_blobs_ = manager->config_blobs();
    }
}

Win32Bus::~Win32Bus() {
    if (HWND window = state_->window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
    if (!window_thread_) {
        stopWinRTBus();
        return;
    }
    try {
        if (window_thread_->get_id() == std::this_thread::get_id() || waited_on_by_bus_window) {
            // The window thread dropped the last reference while it served a
            // message, or a thread it may be joining did: it ends on the
            // close message, with its own state.
            window_thread_->detach();
        } else if (window_thread_->joinable()) {
            window_thread_->join();
        }
    } catch (...) {
        // A thread that cannot be joined is let go rather than ending the
        // process in its destructor.
        if (window_thread_->joinable()) window_thread_->detach();
    }
    stopWinRTBus();
}

void Win32Bus::stopWinRTBus() noexcept {
    if (!winrt_bus_) return;
    try {
        winrt_bus_->stop();
    } catch (...) {
        // Its own destructor stops it again.
    }
    winrt_bus_.reset();
}

HWND Win32Bus::window() const noexcept {
    return state_->window.load();
}

std::shared_ptr<IWin32System> Win32Bus::make_system() {
    return std::make_shared<Win32System>();
}

std::vector<std::shared_ptr<IBluetoothBus>> Win32Bus::bluetooth_buses() {
    return bluetooth_buses_;
}

bool Win32Bus::needs_combining() {
    return true;
}

std::vector<std::shared_ptr<IHardwareBus>> Win32Bus::secondary_buses() {
    if (winrt_bus_) return {winrt_bus_};
    return {gatt_buses_.begin(), gatt_buses_.end()};
}

std::weak_ptr<IDeviceManager> Win32Bus::device_manager() {
    return manager_;
}

const std::map<int, ConfigBlob>& Win32Bus::config_blobs() {
    return config_blobs_;
}

bool Win32Bus::readConfigItem(ConfigItem item, bool* value) {
    auto manager = manager_.lock();
    if (!manager) {
        set_last_error(ErrorCode::ShuttingDown);
        return false;
    }
    if (value) *value = manager->config_get(item);
    return true;
}

void Win32Bus::on_subscribe(IIHardwareBus::PlugUnplug* /*subscriber*/) {
    try {
        ensure_started(nullptr, nullptr);
    } catch (const TarnicException& e) {
        set_last_error_from(e);
    }
}

// ---- enumeration

std::vector<std::shared_ptr<IHardwareDevice>> Win32Bus::devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    try {
        ensure_started(nullptr, nullptr);
        enumerateInterfaces(hid_class_, list);
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        return {};
    }
    // Tells an empty answer without failure from a failure.
    if (list.empty()) set_last_error(ErrorCode::Success);
    return list;
}

void Win32Bus::enumerateInterfaces(const GUID& interface_class,
                                   std::vector<std::shared_ptr<IHardwareDevice>>& out) {
    IWin32System& system = *system_;
    ScopedDeviceInfoSet set(system, system.SetupDiGetClassDevsW(&interface_class, nullptr, nullptr,
                                                                kPresentInterfaces));
    if (!set.valid()) throw_pnp("SetupDiGetClassDevs failed", GetLastError());
    auto self = shared_from_this();
    DWORD end_error = 0;
    for (DWORD index = 0;; ++index) {
        auto data = sized<SP_DEVICE_INTERFACE_DATA>();
        if (!system.SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interface_class, index,
                                                &data)) {
            end_error = GetLastError();
            break;
        }
        auto info = sized<SP_DEVINFO_DATA>();
        std::string path = interface_detail(system, set.get(), data, &info);
        // The Windows Runtime bus serves the Bluetooth LE HID interfaces.
        if (winrt_bus_ && classifyEnumerator(static_cast<u32>(info.DevInst)) == kKindBluetoothLe)
            continue;
        auto device = std::make_shared<Win32Device>(self, system_, std::move(path),
                                                    static_cast<u32>(info.DevInst));
        if (device->open()) {
            device->close();
            out.push_back(std::move(device));
        }
    }
    if (end_error != ERROR_NO_MORE_ITEMS)
        throw_pnp("SetupDiEnumDeviceInterfaces failed", end_error);
}

u32 Win32Bus::classifyEnumerator(u32 device_node) {
    IWin32System& system = *system_;
    DEVINST parent = 0;
    if (system.CM_Get_Parent(&parent, device_node, 0) != CR_SUCCESS) return kKindOther;
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (system.CM_Get_DevNode_PropertyW(parent, &kEnumeratorName, &type, nullptr, &size, 0) !=
            CR_BUFFER_SMALL ||
        type != DEVPROP_TYPE_STRING)
        return kKindOther;
    // Sized in wide characters, with a terminator the call cannot overwrite.
    std::vector<wchar_t> name((size + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
    ULONG bytes = size;
    if (system.CM_Get_DevNode_PropertyW(parent, &kEnumeratorName, &type,
                                        reinterpret_cast<PBYTE>(name.data()), &bytes,
                                        0) != CR_SUCCESS)
        return kKindOther;
    if (std::wcscmp(name.data(), L"BTHENUM") == 0) return kKindBluetooth;
    if (std::wcscmp(name.data(), L"BTHLEDEVICE") == 0) return kKindBluetoothLe;
    if (std::wcscmp(name.data(), L"USB") == 0) return kKindUsb;
    return kKindOther;
}

u32 Win32Bus::deviceInstanceOfPath(const std::string& path) {
    IWin32System& system = *system_;
    ScopedDeviceInfoSet set(
        system, system.SetupDiGetClassDevsW(&hid_class_, nullptr, nullptr, kPresentInterfaces));
    if (!set.valid()) throw_pnp("SetupDiGetClassDevs failed", GetLastError());
    auto wide = to_wide(path);
    auto data = sized<SP_DEVICE_INTERFACE_DATA>();
    if (!system.SetupDiOpenDeviceInterfaceW(set.get(), wide.data(), 0, &data))
        throw_pnp("SetupDiEnumDeviceInterfaces failed", GetLastError());
    auto info = sized<SP_DEVINFO_DATA>();
    try {
        interface_detail(system, set.get(), data, &info);
    } catch (const TarnicException&) {
        // No device node: classified as neither USB nor Bluetooth.
        return 0;
    }
    return static_cast<u32>(info.DevInst);
}

bool Win32Bus::isBluetoothLe(const std::string& path) {
    try {
        return classifyEnumerator(deviceInstanceOfPath(path)) == kKindBluetoothLe;
    } catch (const std::exception&) {
        // A departed interface can no longer be looked up: it is not held
        // back, or its removal would be lost.
        return false;
    }
}

bool Win32Bus::is_present(std::string path) {
    // Taken before the look: a device that comes back while the bus looks
    // is not announced as gone.
    const u64 arrival = arrival_of(path);
    for (const auto& device : devices()) {
        if (device->path() == path) return true;
    }
    publishUnplugIfCurrent(path, arrival);
    return false;
}

bool Win32Bus::listed(const std::string& path) {
    if (!system_) return true;
    IWin32System& system = *system_;
    // A look that failed tells nothing: the device counts as there.
    try {
        ScopedDeviceInfoSet set(
            system, system.SetupDiGetClassDevsW(&hid_class_, nullptr, nullptr, kPresentInterfaces));
        if (!set.valid()) return true;
        auto wide = to_wide(path);
        auto data = sized<SP_DEVICE_INTERFACE_DATA>();
        // A departed device's interface still opens, but not as active.
        if (!system.SetupDiOpenDeviceInterfaceW(set.get(), wide.data(), 0, &data))
            return GetLastError() != ERROR_NO_SUCH_DEVICE_INTERFACE;
        return (data.Flags & SPINT_ACTIVE) != 0;
    } catch (const TarnicException&) {
        return true;
    }
}

u64 Win32Bus::arrival_of(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
    auto found = arrivals_.find(path);
    return found == arrivals_.end() ? 0 : found->second;
}

// ---- events

void Win32Bus::publish(bool plug, const std::string& path) {
    auto device = std::make_shared<Win32Device>(shared_from_this(), system_, path, 0);
    std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
    if (plug) {
        // Before the plug goes out: whoever opens the new device takes this
        // arrival.
        ++arrivals_[path];
        Producer<IIHardwareBus::PlugUnplug>::notify(
            [device](IIHardwareBus::PlugUnplug* s) { s->onPlug(device); },
            "Win32Bus::PlugUnplug::onPlug");
    } else {
        Producer<IIHardwareBus::PlugUnplug>::notify(
            [device](IIHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
            "Win32Bus::PlugUnplug::onUnplug");
    }
}

void Win32Bus::publishUnplug(std::string path, u64 arrival) {
    std::shared_ptr<Win32Bus> self = weak_from_this().lock();
    if (!self) return;
    {
        std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
        if (arrival_of(path) == arrival) {
            self->publish(false, path);
            return;
        }
    }
    // Announced since the reporting device opened: a repeat of the arrival it
    // came with, or another device at the path. A device there now keeps its
    // place; otherwise the report holds. The look asks the system's list
    // alone, never the window: that may be waiting for this reader.
    const u64 looked = arrival_of(path);
    if (listed(path)) return;
    self->publishUnplugIfCurrent(path, looked);
}

void Win32Bus::publishUnplugIfCurrent(const std::string& path, u64 arrival) {
    std::shared_ptr<Win32Bus> self = weak_from_this().lock();
    if (!self) return;
    std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
    // A device arrived at the path while the bus looked: the unplug would
    // remove it.
    if (arrival_of(path) != arrival) return;
    self->publish(false, path);
}

// ---- start and the window thread

void Win32Bus::ensure_started(HWND* window, std::shared_ptr<IWin32System>* system) {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (!started_) {
        std::shared_ptr<IWin32System> table = make_system();
        GUID hid_class{};
        table->HidD_GetHidGuid(&hid_class);
        // Set before the thread runs: its first broadcast may use them.
        system_ = table;
        hid_class_ = hid_class;
        state_->bus = weak_from_this();
        state_->system = table;
        state_->hid_class = hid_class;
        {
            std::lock_guard<std::mutex> ready(state_->ready_mutex);
            state_->ready = false;
        }
        // A failure to make the thread throws std::system_error and leaves
        // the bus unstarted.
        auto thread = std::make_unique<std::thread>(window_thread_static, state_);
        {
            std::unique_lock<std::mutex> ready(state_->ready_mutex);
            state_->ready_condition.wait(ready, [&] { return state_->ready; });
        }
        window_thread_ = std::move(thread);
        started_ = true;
    }
    if (window) *window = state_->window.load();
    if (system) *system = system_;
}

void Win32Bus::window_thread_static(std::shared_ptr<WindowState> state) {
    set_thread_name("tarnic window");
    try {
        window_thread(*state);
    } catch (...) {
        set_last_error(ErrorCode::UnexpectedException);
        report_to_manager(state->manager, "Win32Bus::window_thread_static");
    }
    // Ended before it was ready: the starter is not left waiting.
    state->set_ready();
}

void Win32Bus::window_thread(WindowState& state) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = windowProcStatic;
    window_class.lpszClassName = kWindowName;
    // A second bus finds the class registered already.
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowName, kWindowName, WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, nullptr, &state);
    if (!window)
        throw TarnicExceptionFailedToCreateWindow("could not create window", GetLastError());
    state.window = window;
    ShowWindow(window, SW_HIDE);
    if (!state.addInterfaceNotification(state.hid_class))
        report_to_manager(state.manager, "Win32Bus::window_thread");
    state.set_ready();

    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    state.teardown();
    if (IsWindow(window)) DestroyWindow(window);
}

LRESULT CALLBACK Win32Bus::windowProcStatic(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
    WindowState* state = nullptr;
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        state = static_cast<WindowState*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    } else {
        state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!state) return 0;
    if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return state->windowProc(window, message, wparam, lparam);
}

LRESULT Win32Bus::WindowState::windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_POWERBROADCAST:
        if (wparam == PBT_APMRESUMEAUTOMATIC) publish_power();
        return 0;
    case WM_DEVICECHANGE: try { onDeviceChange(static_cast<u32>(wparam), lparam);
        } catch (...) {
            // A device the system no longer knows: the event is dropped.
        }
        return 0;
    case kRequestMessage:
        if (wparam == sizeof(NotificationRequest) && lparam != 0)
            serve(reinterpret_cast<const NotificationRequest*>(lparam));
        return 0;
    default: return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

void Win32Bus::WindowState::onDeviceChange(u32 event, LPARAM lparam) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
    // The size comes first: nothing past it is read.
    const std::size_t size = header ? header->dbch_size : 0;
    if (size < sizeof(DEV_BROADCAST_HDR)) header = nullptr;

    const bool arrival = event == DBT_DEVICEARRIVAL || event == DBT_DEVICEQUERYREMOVEFAILED;
    const bool removal = event == DBT_DEVICEQUERYREMOVE || event == DBT_DEVICEREMOVEPENDING ||
                         event == DBT_DEVICEREMOVECOMPLETE;
    if (header && (arrival || removal) && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        const auto& record = *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
        std::wstring name;
        if (IsEqualGUID(record.dbcc_classguid, hid_class) && interface_name(record, size, name)) {
            std::string path = to_utf8_lower(name.c_str());
            // The Windows Runtime bus serves the Bluetooth LE HID interfaces:
            // nothing is published or forwarded for them.
            if (auto owner = bus.lock(); owner && owner->winrt_bus_ && owner->isBluetoothLe(path))
                return;
            publish(arrival, path);
        }
    } else if (header && (removal || event == DBT_DEVICEQUERYREMOVEFAILED) &&
               header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
               size >= offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
        const auto& record = *reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header);
        const HandleEvent kind = event == DBT_DEVICEQUERYREMOVE     ? HandleEvent::QueryRemove
                                 : event == DBT_DEVICEREMOVEPENDING ? HandleEvent::RemovePending
                                 : event == DBT_DEVICEREMOVECOMPLETE
                                     ? HandleEvent::RemoveComplete
                                     : HandleEvent::QueryRemoveFailed;
        handle_event(record.dbch_handle, record.dbch_hdevnotify, kind);
    }
    forward(event, header);
}

void Win32Bus::WindowState::handle_event(HANDLE file, HDEVNOTIFY notification, HandleEvent event) {
    if (!file || !notification) return;
    std::function<void(HandleEvent)> on_handle;
    {
        std::lock_guard<std::mutex> lock(map_mutex);
        auto found = handles.find(notification);
        if (found == handles.end()) return;
        on_handle = found->second.on_handle;
    }
    // The owner hears of every broadcast on its handle, one that comes after
    // the handle was closed too; it ends its I/O on the handle first, and may
    // unregister (and so close the handle) from in here.
    if (on_handle) {
        try {
            on_handle(event);
        } catch (...) {
            // The handle is closed all the same.
        }
    }
    // A vetoed removal leaves the handle closed: its owner opens anew.
    if (event == HandleEvent::QueryRemoveFailed) return;
    std::lock_guard<std::mutex> lock(map_mutex);
    auto found = handles.find(notification);
    if (found == handles.end() || found->second.handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(found->second.handle);
    found->second.handle = INVALID_HANDLE_VALUE;
}

void Win32Bus::WindowState::publish(bool plug, const std::string& path) {
    // The bus may be going: then nothing is published. Should this be its
    // last reference, the bus ends here and the thread carries on alone.
    if (auto owner = bus.lock()) owner->publish(plug, path);
}

void Win32Bus::WindowState::publish_power() {
    if (auto owner = bus.lock()) {
        owner->Producer<IIHardwareBus::PlugUnplug>::notify(
            [](IIHardwareBus::PlugUnplug* s) { s->onPowerChange(false); },
            "Win32Bus::PlugUnplug::onPowerChange");
    }
}

void Win32Bus::WindowState::forward(u32 event, const DEV_BROADCAST_HDR* header) {
    std::vector<std::shared_ptr<IBluetoothBus>> classic;
    std::vector<std::shared_ptr<IHardwareSecondaryBus>> gatt;
    if (auto owner = bus.lock()) {
        classic = owner->bluetooth_buses_;
        gatt = owner->gatt_buses_;
    }
    // A failing Bluetooth bus ends the forwarding; the window drops it.
    for (auto& b : classic)
        b->on_device_change(event, header);
    for (auto& secondary : gatt) {
        try {
            secondary->on_device_change(event, header);
        } catch (...) {
            // One failing bus does not keep the event from the next.
        }
    }
}

// ---- notification requests

bool Win32Bus::deliver(HWND window, NotificationRequest* record) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, kRequestMessage, sizeof(NotificationRequest),
                               reinterpret_cast<LPARAM>(record), SMTO_BLOCK, kRequestTimeoutMs,
                               &result) != 0;
}

bool Win32Bus::send_request(const std::shared_ptr<Request>& request) {
    WindowState& state = *state_;
    const HWND window = state.window.load();
    {
        std::lock_guard<std::mutex> lock(state.request_mutex);
        state.issued[&request->record] = request;
    }
    // Whether the wait timed out does not matter once the record was served.
    (void)deliver(window, &request->record);
    std::unique_lock<std::mutex> lock(state.request_mutex);
    if (request->served) return true;
    // Not served (yet): a registration the window makes later is undone
    // there; a removal is still carried out, from a posted copy of the
    // message, since a send that timed out need not be delivered.
    request->abandoned = true;
    if (request->record.unregister == 0) {
        state.issued.erase(&request->record);
    } else if (state.issued.count(&request->record) != 0) {
        lock.unlock();
        PostMessageW(window, kRequestMessage, sizeof(NotificationRequest),
                     reinterpret_cast<LPARAM>(&request->record));
    }
    return false;
}

std::shared_ptr<Win32Bus::Request> Win32Bus::new_request(u8 kind, u8 unregister) {
    auto request = std::make_shared<Request>();
    request->record.size = sizeof(NotificationRequest);
    request->record.kind = kind;
    request->record.unregister = unregister;
    return request;
}

HDEVNOTIFY Win32Bus::send_registration(const std::shared_ptr<Request>& request,
                                       HDEVNOTIFY NotificationRequest::*made) {
    if (!state_->window.load()) {
        set_last_error(ErrorCode::ShuttingDown);
        return nullptr;
    }
    // Unserved: the last error stays as it was.
    if (!send_request(request)) return nullptr;
    const NotificationRequest& r = request->record;
    if (!(r.*made)) set_last_error(static_cast<ErrorCode>(r.error_code), nullptr, r.system_error);
    return r.*made;
}

HDEVNOTIFY Win32Bus::register_handle_notification(HANDLE file,
                                                  std::function<void(HandleEvent)> on_handle) {
    auto request = new_request(1, 0);
    request->record.handle = file;
    request->on_handle = std::move(on_handle);
    return send_registration(request, &NotificationRequest::handle_notification);
}

BOOL Win32Bus::unregister_handle_notification(HDEVNOTIFY notification, HANDLE file) {
    if (!state_->window.load()) return FALSE;
    auto request = new_request(1, 1);
    request->record.handle = file;
    request->record.handle_notification = notification;
    return send_request(request) ? TRUE : FALSE;
}

HDEVNOTIFY Win32Bus::register_interface_notification(const GUID* interface_class) {
    auto request = new_request(0, 0);
    if (interface_class) request->record.interface_class = *interface_class;
    return send_registration(request, &NotificationRequest::interface_notification);
}

void Win32Bus::unregister_interface_notification(HDEVNOTIFY notification) {
    if (!state_->window.load()) return;
    auto request = new_request(0, 1);
    request->record.interface_notification = notification;
    send_request(request);
}

bool Win32Bus::is_handle_registered(HDEVNOTIFY notification, HANDLE file) {
    std::lock_guard<std::mutex> lock(state_->map_mutex);
    auto found = state_->handles.find(notification);
    return found != state_->handles.end() && found->second.handle == file &&
           file != INVALID_HANDLE_VALUE;
}

void Win32Bus::WindowState::serve(const NotificationRequest* address) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        auto found = issued.find(address);
        // Only records this library issued, and only once each.
        if (found == issued.end()) return;
        request = std::move(found->second);
        issued.erase(found);
    }
    NotificationRequest& r = request->record;
    if (r.size != sizeof(NotificationRequest)) return;
    HDEVNOTIFY made = nullptr;
    if (r.kind == 1 && r.unregister == 0) {
        made = addHandleNotification(r.handle, std::move(request->on_handle));
    } else if (r.kind == 1) {
        removeHandleNotification(r.handle_notification, r.handle, true);
    } else if (r.unregister == 0) {
        made = addInterfaceNotification(r.interface_class);
    } else {
        removeInterfaceNotification(r.interface_notification);
    }
    const ErrorRecord failure = made ? ErrorRecord{} : get_last_error();

    std::lock_guard<std::mutex> lock(request_mutex);
    if (request->abandoned) {
        // The sender has gone and still owns its handle: the registration is
        // undone without closing it.
        if (made && r.kind == 1) removeHandleNotification(made, r.handle, false);
        if (made && r.kind == 0) removeInterfaceNotification(made);
        return;
    }
    if (r.unregister == 0) {
        if (r.kind == 1)
            r.handle_notification = made;
        else
            r.interface_notification = made;
        if (!made) {
            r.error_code = static_cast<u32>(failure.code);
            r.system_error = failure.value;
        }
    }
    request->served = true;
}

HDEVNOTIFY Win32Bus::WindowState::register_filter(void* filter, ErrorCode failure,
                                                  const char* message) {
    HDEVNOTIFY n =
        system->RegisterDeviceNotificationW(window.load(), filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!n) set_last_error(failure, message, GetLastError());
    return n;
}

HDEVNOTIFY
Win32Bus::WindowState::addHandleNotification(HANDLE file,
                                             std::function<void(HandleEvent)> on_handle) {
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof(filter);
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = file;
    HDEVNOTIFY n =
        register_filter(&filter, ErrorCode::CannotOpenHandleToDevice, "RegisterDeviceNotification");
    if (!n) return nullptr;
    std::lock_guard<std::mutex> lock(map_mutex);
    handles[n] = Registration{file, std::move(on_handle)};
    return n;
}

void Win32Bus::WindowState::removeHandleNotification(HDEVNOTIFY notification, HANDLE file,
                                                     bool close_it) {
    if (!notification || !file) return;
    std::lock_guard<std::mutex> lock(map_mutex);
    auto found = handles.find(notification);
    if (found == handles.end()) return;
    if (close_it && found->second.handle != INVALID_HANDLE_VALUE) CloseHandle(found->second.handle);
    system->io().UnregisterDeviceNotification(notification);
    handles.erase(found);
}

HDEVNOTIFY Win32Bus::WindowState::addInterfaceNotification(const GUID& interface_class) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interface_class;
    HDEVNOTIFY n = register_filter(&filter, ErrorCode::FailedToRegisterDeviceNotification, nullptr);
    if (!n) return nullptr;
    interfaces.insert(n);
    return n;
}

void Win32Bus::WindowState::removeInterfaceNotification(HDEVNOTIFY notification) {
    if (interfaces.erase(notification) == 0) return;
    system->io().UnregisterDeviceNotification(notification);
}

void Win32Bus::WindowState::teardown() {
    const std::set<HDEVNOTIFY> registered = interfaces;
    for (HDEVNOTIFY n : registered)
        removeInterfaceNotification(n);
    std::map<HDEVNOTIFY, Registration> left;
    {
        std::lock_guard<std::mutex> lock(map_mutex);
        left = handles;
    }
    for (const auto& [n, registration] : left) {
        bool held;
        {
            std::lock_guard<std::mutex> lock(map_mutex);
            held = handles.count(n) != 0;
        }
        // Its owner ends its I/O on the handle before it closes.
        if (held && registration.on_handle) {
            try {
                registration.on_handle(HandleEvent::BusClosing);
            } catch (...) {
                // The handle is closed all the same.
            }
        }
        removeHandleNotification(n, registration.handle, true);
    }
    // Records nobody will serve any more.
    std::lock_guard<std::mutex> lock(request_mutex);
    issued.clear();
}

} // namespace tarnic
