#include "Windows/win32_system.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

class SystemIo final : public Win32Io {};

// Set once static objects are being destroyed: for a DLL that happens inside
// the loader's detach notification, where FreeLibrary must not run. The
// sentinel is made by the first table, after every static object made at
// load time, so it is destroyed before them.
std::atomic<bool> static_teardown{false};

struct TeardownSentinel {
    ~TeardownSentinel() { static_teardown.store(true, std::memory_order_release); }
};

void arm_teardown_sentinel() {
    static TeardownSentinel sentinel;
    (void)sentinel;
}

const wchar_t* const kModuleNames[Win32System::kModuleCount] = {
    L"setupapi.dll", L"hid.dll", L"cfgmgr32.dll", L"bthprops.cpl", L"BluetoothApis.dll"};

const char* const kLoadFailures[Win32System::kModuleCount] = {
    "LoadLibrary setupapi.dll failed", "LoadLibrary hid.dll failed",
    "LoadLibrary cfgmgr32.dll failed", "LoadLibrary bthprops.cpl failed",
    "LoadLibrary BluetoothApis.dll failed"};

// The GATT entry points, declared by no header of the toolchain.
using GetServicesFn = HRESULT(WINAPI*)(HANDLE, USHORT, gatt::BTH_LE_GATT_SERVICE*, USHORT*, ULONG);
using GetIncludedServicesFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_SERVICE*, USHORT,
                                               gatt::BTH_LE_GATT_SERVICE*, USHORT*, ULONG);
using GetCharacteristicsFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_SERVICE*, USHORT,
                                              gatt::BTH_LE_GATT_CHARACTERISTIC*, USHORT*, ULONG);
using GetDescriptorsFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_CHARACTERISTIC*, USHORT,
                                          gatt::BTH_LE_GATT_DESCRIPTOR*, USHORT*, ULONG);
using GetCharacteristicValueFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_CHARACTERISTIC*, ULONG,
                                                  gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE*, USHORT*,
                                                  ULONG);
using GetDescriptorValueFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_DESCRIPTOR*, ULONG,
                                              gatt::BTH_LE_GATT_DESCRIPTOR_VALUE*, USHORT*, ULONG);
using SetDescriptorValueFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_DESCRIPTOR*,
                                              gatt::BTH_LE_GATT_DESCRIPTOR_VALUE*, ULONG);
using RegisterEventFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_EVENT_TYPE, PVOID,
                                         gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK, PVOID,
                                         gatt::BLUETOOTH_GATT_EVENT_HANDLE*, ULONG);
using UnregisterEventFn = HRESULT(WINAPI*)(gatt::BLUETOOTH_GATT_EVENT_HANDLE, ULONG);
using SetCharacteristicValueFn = HRESULT(WINAPI*)(HANDLE, gatt::BTH_LE_GATT_CHARACTERISTIC*,
                                                  gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE*,
                                                  gatt::BTH_LE_GATT_RELIABLE_WRITE_CONTEXT, ULONG);

template <class Record>
Record sized_record() {
    Record record{};
    record.cbSize = sizeof(Record);
    return record;
}

std::string convert(const wchar_t* text, bool lower) {
    if (!text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    // The terminator goes into the string's own terminator slot.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    if (lower) {
        for (char& c : out) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x80) c = static_cast<char>(std::tolower(u));
        }
    }
    return out;
}

} // namespace

BOOL Win32Io::ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                       LPOVERLAPPED overlapped) {
    return ::ReadFile(file, buffer, length, done, overlapped);
}

BOOL Win32Io::WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                        LPOVERLAPPED overlapped) {
    return ::WriteFile(file, buffer, length, done, overlapped);
}

BOOL Win32Io::GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait) {
    return ::GetOverlappedResult(file, overlapped, done, wait);
}

BOOL Win32Io::CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    return ::CancelIoEx(file, overlapped);
}

BOOL Win32Io::UnregisterDeviceNotification(HDEVNOTIFY notification) {
    return ::UnregisterDeviceNotification(notification);
}

Win32Io& system_io() {
    static SystemIo io;
    return io;
}

// ---- lookups

ScopedDeviceInfoSet::~ScopedDeviceInfoSet() {
    if (!valid()) return;
    try {
        system_.SetupDiDestroyDeviceInfoList(set_);
    } catch (...) {
        // Loading cannot fail here: the set came from the same module.
    }
}

namespace win32_lookup {

std::string instance_id_of_devnode(IWin32System& system, DEVINST node) {
    ULONG length = 0;
    if (system.CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) return {};
    // One more than asked for, zeroed: the text ends inside the buffer even
    // when the call fills every character it was given.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 2, L'\0');
    if (system.CM_Get_Device_IDW(node, buffer.data(), length + 1, 0) != CR_SUCCESS) return {};
    return to_utf8_lower(buffer.data());
}

std::string instance_id_of_interface(IWin32System& system, const std::string& path) {
    if (path.empty()) return {};
    ScopedDeviceInfoSet set(system, system.SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!set.valid()) return {};
    auto wide = to_wide(path);
    auto interface_data = sized_record<SP_DEVICE_INTERFACE_DATA>();
    if (!system.SetupDiOpenDeviceInterfaceW(set.get(), wide.data(), 0, &interface_data)) return {};
    auto info = sized_record<SP_DEVINFO_DATA>();
    if (!system.SetupDiEnumDeviceInfo(set.get(), 0, &info)) return {};
    return instance_id_of_devnode(system, info.DevInst);
}

std::string parent_instance_id(IWin32System& system, std::string& instance_id) {
    if (instance_id.empty()) return {};
    ScopedDeviceInfoSet set(system, system.SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (set.valid()) {
        auto wide = to_wide(instance_id);
        auto info = sized_record<SP_DEVINFO_DATA>();
        if (system.SetupDiOpenDeviceInfoW(set.get(), wide.data(), nullptr, 0, &info)) {
            DEVINST parent = 0;
            if (system.CM_Get_Parent(&parent, info.DevInst, 0) == CR_SUCCESS)
                instance_id = instance_id_of_devnode(system, parent);
        }
    }
    return instance_id;
}

std::vector<DWORD> interface_detail_buffer(DWORD required) {
    // Room for the fixed part whatever size was asked for, and a zeroed
    // terminator past the end of what the call may fill.
    const std::size_t bytes =
        std::max<std::size_t>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) +
        sizeof(wchar_t);
    std::vector<DWORD> storage((bytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data())->cbSize =
        sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    return storage;
}

std::string interface_path_of_instance(IWin32System& system, const std::string& instance_id,
                                       const GUID* interface_class) {
    if (instance_id.empty()) return {};
    auto wide = to_wide(instance_id);
    ScopedDeviceInfoSet set(system,
                            system.SetupDiGetClassDevsW(interface_class, wide.data(), nullptr,
                                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return {};
    auto interface_data = sized_record<SP_DEVICE_INTERFACE_DATA>();
    if (!system.SetupDiEnumDeviceInterfaces(set.get(), nullptr, interface_class, 0,
                                            &interface_data))
        return {};
    DWORD required = 0;
    if (!system.SetupDiGetDeviceInterfaceDetailW(set.get(), &interface_data, nullptr, 0, &required,
                                                 nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    if (required == 0) return {};
    std::vector<DWORD> storage = interface_detail_buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    auto info = sized_record<SP_DEVINFO_DATA>();
    if (!system.SetupDiGetDeviceInterfaceDetailW(set.get(), &interface_data, detail, required,
                                                 nullptr, &info))
        return {};
    return to_utf8_lower(detail->DevicePath);
}

} // namespace win32_lookup

// ---- the system's table

Win32System::Win32System() : Win32System(std::vector<std::wstring>{}) {}

Win32System::Win32System(const std::vector<std::wstring>& module_names) {
    arm_teardown_sentinel();
    for (unsigned i = 0; i < kModuleCount; ++i)
        names[i] =
            i < module_names.size() && !module_names[i].empty() ? module_names[i] : kModuleNames[i];
}

Win32System::~Win32System() {
    if (static_teardown.load(std::memory_order_acquire)) return;
    for (Module m : {Hid, SetupApi, CfgMgr32}) {
        if (HMODULE h = modules[m].load(std::memory_order_acquire)) FreeLibrary(h);
    }
}

HMODULE Win32System::loaded_module(Module which) const noexcept {
    return modules[which].load(std::memory_order_acquire);
}

HMODULE Win32System::module(Module which) {
    if (HMODULE h = modules[which].load(std::memory_order_acquire)) return h;
    // Only from the system directory: never a copy beside the application.
    HMODULE loaded = LoadLibraryExW(names[which].c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loaded) {
        const DWORD error = GetLastError();
        throw TarnicExceptionDynamicLinkError(kLoadFailures[which], error);
    }
    HMODULE expected = nullptr;
    if (!modules[which].compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
        // Another thread published it first; ours is one reference too many.
        FreeLibrary(loaded);
        return expected;
    }
    return loaded;
}

template <class Fn>
Fn Win32System::entry(Module which, const char* name, const char* missing_text) {
    HMODULE m = which == CfgMgr32 ? cfgmgr32_module() : module(which);
    FARPROC proc = GetProcAddress(m, name);
    if (!proc) {
        const DWORD error = GetLastError();
        throw TarnicExceptionDynamicLinkError(missing_text, error);
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

// The entry point of a declared function, resolved again on every call; the
// message names the function (CM_Get_Device_IDW and CM_Get_DevNode_PropertyW
// without their W).
#define TARNIC_ENTRY(which, fn, text)                                                              \
    entry<decltype(&::fn)>(which, #fn, text " ProcAddress Missing")
#define TARNIC_CALL(which, fn, ...) TARNIC_ENTRY(which, fn, #fn)(__VA_ARGS__)

void Win32System::HidD_GetHidGuid(LPGUID hid_guid) {
    TARNIC_CALL(Hid, HidD_GetHidGuid, hid_guid);
}

BOOLEAN Win32System::HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    return TARNIC_CALL(Hid, HidD_GetAttributes, device, attributes);
}

BOOLEAN Win32System::HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length) {
    return TARNIC_CALL(Hid, HidD_GetProductString, device, buffer, length);
}

BOOLEAN Win32System::HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    return TARNIC_CALL(Hid, HidD_GetPreparsedData, device, data);
}

BOOLEAN Win32System::HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    return TARNIC_CALL(Hid, HidD_FreePreparsedData, data);
}

NTSTATUS Win32System::HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    return TARNIC_CALL(Hid, HidP_GetCaps, data, caps);
}

NTSTATUS Win32System::HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps,
                                        PUSHORT length, PHIDP_PREPARSED_DATA data) {
    return TARNIC_CALL(Hid, HidP_GetValueCaps, type, caps, length, data);
}

NTSTATUS Win32System::HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps,
                                         PUSHORT length, PHIDP_PREPARSED_DATA data) {
    return TARNIC_CALL(Hid, HidP_GetButtonCaps, type, caps, length, data);
}

NTSTATUS Win32System::HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                                  PHIDP_PREPARSED_DATA data) {
    return TARNIC_CALL(Hid, HidP_GetLinkCollectionNodes, nodes, length, data);
}

HANDLE Win32System::CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE template_file) {
    return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
}

HDEVNOTIFY Win32System::RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    return ::RegisterDeviceNotificationW(recipient, filter, flags);
}

HDEVINFO Win32System::SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND parent) {
    return TARNIC_CALL(SetupApi, SetupDiCreateDeviceInfoList, class_guid, parent);
}

BOOL Win32System::SetupDiOpenDeviceInterfaceW(HDEVINFO set, PCWSTR path, DWORD flags,
                                              PSP_DEVICE_INTERFACE_DATA interface_data) {
    return TARNIC_CALL(SetupApi, SetupDiOpenDeviceInterfaceW, set, path, flags, interface_data);
}

BOOL Win32System::SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    return TARNIC_CALL(SetupApi, SetupDiEnumDeviceInfo, set, index, info);
}

BOOL Win32System::SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND parent, DWORD flags,
                                         PSP_DEVINFO_DATA info) {
    return TARNIC_CALL(SetupApi, SetupDiOpenDeviceInfoW, set, instance_id, parent, flags, info);
}

BOOL Win32System::SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info,
                                            const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                            DWORD size, PDWORD required, DWORD flags) {
    return TARNIC_CALL(SetupApi, SetupDiGetDevicePropertyW, set, info, key, type, buffer, size,
                       required, flags);
}

HDEVINFO Win32System::SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent,
                                           DWORD flags) {
    return TARNIC_CALL(SetupApi, SetupDiGetClassDevsW, class_guid, enumerator, parent, flags);
}

BOOL Win32System::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    return TARNIC_CALL(SetupApi, SetupDiDestroyDeviceInfoList, set);
}

BOOL Win32System::SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info,
                                              const GUID* class_guid, DWORD index,
                                              PSP_DEVICE_INTERFACE_DATA interface_data) {
    return TARNIC_CALL(SetupApi, SetupDiEnumDeviceInterfaces, set, info, class_guid, index,
                       interface_data);
}

BOOL Win32System::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set,
                                                   PSP_DEVICE_INTERFACE_DATA interface_data,
                                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                   DWORD size, PDWORD required,
                                                   PSP_DEVINFO_DATA info) {
    return TARNIC_CALL(SetupApi, SetupDiGetDeviceInterfaceDetailW, set, interface_data, detail,
                       size, required, info);
}

HMODULE Win32System::cfgmgr32_module() {
    return module(CfgMgr32);
}

CONFIGRET Win32System::CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) {
    return TARNIC_CALL(CfgMgr32, CM_Get_Parent, parent, node, flags);
}

CONFIGRET Win32System::CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags) {
    return TARNIC_CALL(CfgMgr32, CM_Get_Device_ID_Size, length, node, flags);
}

CONFIGRET Win32System::CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG length, ULONG flags) {
    return TARNIC_ENTRY(CfgMgr32, CM_Get_Device_IDW, "CM_Get_Device_ID")(node, buffer, length,
                                                                         flags);
}

CONFIGRET Win32System::CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key,
                                                DEVPROPTYPE* type, PBYTE buffer, PULONG size,
                                                ULONG flags) {
    return TARNIC_ENTRY(CfgMgr32, CM_Get_DevNode_PropertyW,
                        "CM_Get_DevNode_Property")(node, key, type, buffer, size, flags);
}

DWORD Win32System::BluetoothGetDeviceInfo(HANDLE radio, BLUETOOTH_DEVICE_INFO* info) {
    return TARNIC_CALL(BthProps, BluetoothGetDeviceInfo, radio, info);
}

// GATT entry points: the same resolution, with the types declared here.
#define TARNIC_GATT(type, fn, ...)                                                                 \
    entry<type>(BluetoothApis, #fn, #fn " ProcAddress Missing")(__VA_ARGS__)

HRESULT Win32System::BluetoothGATTGetServices(HANDLE device, USHORT count,
                                              gatt::BTH_LE_GATT_SERVICE* services, USHORT* actual,
                                              ULONG flags) {
    return TARNIC_GATT(GetServicesFn, BluetoothGATTGetServices, device, count, services, actual,
                       flags);
}

HRESULT Win32System::BluetoothGATTGetIncludedServices(HANDLE device,
                                                      gatt::BTH_LE_GATT_SERVICE* parent,
                                                      USHORT count,
                                                      gatt::BTH_LE_GATT_SERVICE* services,
                                                      USHORT* actual, ULONG flags) {
    return TARNIC_GATT(GetIncludedServicesFn, BluetoothGATTGetIncludedServices, device, parent,
                       count, services, actual, flags);
}

HRESULT Win32System::BluetoothGATTGetCharacteristics(HANDLE device,
                                                     gatt::BTH_LE_GATT_SERVICE* service,
                                                     USHORT count,
                                                     gatt::BTH_LE_GATT_CHARACTERISTIC* out,
                                                     USHORT* actual, ULONG flags) {
    return TARNIC_GATT(GetCharacteristicsFn, BluetoothGATTGetCharacteristics, device, service,
                       count, out, actual, flags);
}

HRESULT Win32System::BluetoothGATTGetDescriptors(HANDLE device,
                                                 gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                 USHORT count, gatt::BTH_LE_GATT_DESCRIPTOR* out,
                                                 USHORT* actual, ULONG flags) {
    return TARNIC_GATT(GetDescriptorsFn, BluetoothGATTGetDescriptors, device, characteristic, count,
                       out, actual, flags);
}

HRESULT Win32System::BluetoothGATTGetCharacteristicValue(
    HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic, ULONG size,
    gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value, USHORT* required, ULONG flags) {
    return TARNIC_GATT(GetCharacteristicValueFn, BluetoothGATTGetCharacteristicValue, device,
                       characteristic, size, value, required, flags);
}

HRESULT Win32System::BluetoothGATTGetDescriptorValue(HANDLE device,
                                                     gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                                     ULONG size,
                                                     gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                                     USHORT* required, ULONG flags) {
    return TARNIC_GATT(GetDescriptorValueFn, BluetoothGATTGetDescriptorValue, device, descriptor,
                       size, value, required, flags);
}

HRESULT Win32System::BluetoothGATTSetDescriptorValue(HANDLE device,
                                                     gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                                     gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                                     ULONG flags) {
    return TARNIC_GATT(SetDescriptorValueFn, BluetoothGATTSetDescriptorValue, device, descriptor,
                       value, flags);
}

HRESULT Win32System::BluetoothGATTRegisterEvent(HANDLE service, gatt::BTH_LE_GATT_EVENT_TYPE type,
                                                PVOID parameter,
                                                gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback,
                                                PVOID context,
                                                gatt::BLUETOOTH_GATT_EVENT_HANDLE* event_handle,
                                                ULONG flags) {
    return TARNIC_GATT(RegisterEventFn, BluetoothGATTRegisterEvent, service, type, parameter,
                       callback, context, event_handle, flags);
}

HRESULT Win32System::BluetoothGATTUnregisterEvent(gatt::BLUETOOTH_GATT_EVENT_HANDLE event_handle,
                                                  ULONG flags) {
    return TARNIC_GATT(UnregisterEventFn, BluetoothGATTUnregisterEvent, event_handle, flags);
}

HRESULT Win32System::BluetoothGATTSetCharacteristicValue(
    HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
    gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value, gatt::BTH_LE_GATT_RELIABLE_WRITE_CONTEXT context,
    ULONG flags) {
    return TARNIC_GATT(SetCharacteristicValueFn, BluetoothGATTSetCharacteristicValue, device,
                       characteristic, value, context, flags);
}

#undef TARNIC_GATT
#undef TARNIC_CALL
#undef TARNIC_ENTRY

std::string Win32System::parent_instance_id(std::string& instance_id) {
    return win32_lookup::parent_instance_id(*this, instance_id);
}

std::string Win32System::instance_id_of_devnode(DEVINST node) {
    return win32_lookup::instance_id_of_devnode(*this, node);
}

std::string Win32System::instance_id_of_interface(std::string path) {
    return win32_lookup::instance_id_of_interface(*this, path);
}

std::string Win32System::interface_path_of_instance(std::string instance_id,
                                                    const GUID* interface_class) {
    return win32_lookup::interface_path_of_instance(*this, instance_id, interface_class);
}

// ---- text

std::string to_utf8_lower(const wchar_t* text) {
    return convert(text, true);
}

std::string to_utf8(const wchar_t* text) {
    return convert(text, false);
}

std::vector<wchar_t> to_wide(std::string text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::vector<wchar_t>(1, L'\0');
    std::vector<wchar_t> out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

} // namespace tarnic
