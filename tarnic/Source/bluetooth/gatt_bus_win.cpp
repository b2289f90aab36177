#include "bluetooth/gatt_bus.h"

#include <dbt.h>

#include <cstddef>
#include <cwchar>
#include <utility>

#include "Windows/win32_bus.h"
#include "async/error_record.h"
#include "bluetooth/gatt_device.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

const GUID GattBus::kProtocolService = {
    0x00010000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};

namespace {

const HDEVNOTIFY kNoNotification = reinterpret_cast<HDEVNOTIFY>(~uintptr_t{0});
constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
// The size field of the interface data and the detail record, as the
// system's 64-bit records have them.
constexpr DWORD kInterfaceDataSize = 32;
constexpr DWORD kDetailSize = 8;

// The interface path of a protocol-service broadcast of `size` bytes whose
// name ends inside it.
bool protocol_interface_path(const DEV_BROADCAST_HDR& header, std::string& path) {
    constexpr std::size_t name_at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const std::size_t size = header.dbch_size;
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || size < name_at + sizeof(wchar_t))
        return false;
    const auto& record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W&>(header);
    if (!IsEqualGUID(record.dbcc_classguid, GattBus::kProtocolService)) return false;
    const std::size_t room = (size - name_at) / sizeof(wchar_t);
    const std::size_t length = wcsnlen(record.dbcc_name, room);
    if (length == room) return false;
    path = to_utf8_lower(std::wstring(record.dbcc_name, length).c_str());
    return true;
}

} // namespace

GattBus::GattBus(std::shared_ptr<Win32Bus> win32_bus) : win32_bus_(win32_bus) {
    if (win32_bus) set_executor(win32_bus->get_executor());
}

GattBus::~GattBus() {
    if (interface_notification_ != kNoNotification && interface_notification_ && system_)
        system_->io().UnregisterDeviceNotification(interface_notification_);
}

bool GattBus::start() {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (started_) return true;
    auto win32_bus = win32_bus_.lock();
    if (!win32_bus) {
        set_last_error(ErrorCode::ShuttingDown);
        return false;
    }
    try {
        HWND window = nullptr;
        std::shared_ptr<IWin32System> system;
        win32_bus->ensure_started(&window, &system);
        if (!system) {
            set_last_error(ErrorCode::ShuttingDown);
            return false;
        }
        window_ = window;
        system_ = system;
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kProtocolService;
        // Without it the bus still enumerates; arrivals then go unseen.
        HDEVNOTIFY made =
            system->RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (made) interface_notification_ = made;
        started_ = true;
        return true;
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        return false;
    }
}

void GattBus::on_subscribe(IIHardwareBus::PlugUnplug* /*subscriber*/) {
    start();
}

std::vector<std::string> GattBus::enumerate_paths(IWin32System& system) {
    std::vector<std::string> paths;
    ScopedDeviceInfoSet set(system, system.SetupDiGetClassDevsW(&kProtocolService, nullptr, nullptr,
                                                                kPresentInterfaces));
    if (!set.valid()) return paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = kInterfaceDataSize;
        if (!system.SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kProtocolService, index,
                                                &data))
            break;
        DWORD required = 0;
        system.SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
        if (required == 0) continue;
        std::vector<DWORD> storage = win32_lookup::interface_detail_buffer(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        detail->cbSize = kDetailSize;
        if (system.SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr,
                                                    nullptr))
            paths.push_back(to_utf8_lower(detail->DevicePath));
    }
    return paths;
}

std::vector<std::shared_ptr<IHardwareDevice>> GattBus::devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    try {
        if (!start()) return {};
        std::shared_ptr<IWin32System> system;
        {
            std::lock_guard<std::mutex> lock(start_mutex_);
            system = system_;
        }
        auto self = shared_from_this();
        for (auto& path : enumerate_paths(*system)) {
            auto device = std::make_shared<GattDevice>(self, win32_bus_, system, std::move(path));
            // The first open runs the device's GATT discovery.
            if (device->open()) {
                device->close();
                list.push_back(std::move(device));
            }
        }
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        return {};
    }
    if (list.empty()) set_last_error(ErrorCode::Success);
    return list;
}

void GattBus::on_device_change(u32 event_code, const void* record) {
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(record);
    if (!header) return;
    const bool plug = event_code == DBT_DEVICEARRIVAL || event_code == DBT_DEVICEQUERYREMOVEFAILED;
    const bool unplug = event_code == DBT_DEVICEQUERYREMOVE ||
                        event_code == DBT_DEVICEREMOVEPENDING ||
                        event_code == DBT_DEVICEREMOVECOMPLETE;
    if (!plug && !unplug) return;
    std::string path;
    if (!protocol_interface_path(*header, path)) return;
    std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
    if (plug) ++arrivals_[path];
    publish(plug, path);
}

bool GattBus::has_path(std::string path) {
    u64 arrival = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
        if (auto found = arrivals_.find(path); found != arrivals_.end()) arrival = found->second;
    }
    for (const auto& device : devices()) {
        if (device->path() == path) return true;
    }
    // Judged by an enumeration made before a later arrival of the path, the
    // absence says nothing about the device that came back.
    std::lock_guard<std::recursive_mutex> lock(arrivals_mutex_);
    auto found = arrivals_.find(path);
    if ((found == arrivals_.end() ? 0 : found->second) != arrival) return true;
    publish(false, path);
    return false;
}

void GattBus::publish(bool plug, const std::string& path) {
    auto self = weak_from_this().lock();
    if (!self) return;
    std::shared_ptr<IWin32System> system;
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        system = system_;
    }
    auto device = std::make_shared<GattDevice>(self, win32_bus_, std::move(system), path);
    if (plug) {
        Producer<IIHardwareBus::PlugUnplug>::notify(
            [device](IIHardwareBus::PlugUnplug* s) { s->onPlug(device); },
            "GattBus::PlugUnplug::onPlug");
    } else {
        Producer<IIHardwareBus::PlugUnplug>::notify(
            [device](IIHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
            "GattBus::PlugUnplug::onUnplug");
    }
}

} // namespace tarnic
