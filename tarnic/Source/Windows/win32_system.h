#pragma once

// The one seam between the library and the Windows device functions: the HID
// class driver, SetupAPI, the configuration manager and the Bluetooth
// functions, loaded at run time so that the library starts on a system that
// lacks one of their modules.

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <devpropdef.h>
#include <setupapi.h>

// The toolchain's HID headers declare C functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <bluetoothapis.h>

#include <atomic>
#include <string>
#include <vector>

#include "Windows/bluetooth_gatt_types.h"

namespace tarnic {

// The file calls on a HID handle and the undoing of a device notification:
// called directly, not through the table's operations, but chosen by the
// table, so that a substitute table whose handles and notifications are its
// own answers for them as well. The system's own forward to Windows.
class Win32Io {
public:
    virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                          LPOVERLAPPED overlapped);
    virtual BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                           LPOVERLAPPED overlapped);
    virtual BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
    virtual BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
    // Undoes a RegisterDeviceNotificationW of the same table.
    virtual BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

protected:
    Win32Io() = default;
    ~Win32Io() = default;
};

// The system's own file calls.
Win32Io& system_io();

// The 40 operations, in table order. Owned through std::shared_ptr made for
// the concrete class, which destroys it: the destructor is not virtual. The
// operations that forward take the Windows function's parameters and return
// its result unchanged; a missing module or entry point throws
// TarnicExceptionDynamicLinkError. The table keeps no error state and never
// sets the library's last error.
class IWin32System {
public:
    IWin32System(const IWin32System&) = delete;
    IWin32System& operator=(const IWin32System&) = delete;

    virtual void HidD_GetHidGuid(LPGUID hid_guid) = 0;
    virtual BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) = 0;
    virtual BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length) = 0;
    virtual BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) = 0;
    virtual BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) = 0;
    virtual NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) = 0;
    virtual NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                                       PHIDP_PREPARSED_DATA data) = 0;
    virtual NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps,
                                        PUSHORT length, PHIDP_PREPARSED_DATA data) = 0;
    virtual NTSTATUS HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                                 PHIDP_PREPARSED_DATA data) = 0;
    virtual HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE template_file) = 0;
    virtual HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter,
                                                   DWORD flags) = 0;
    virtual HDEVINFO SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND parent) = 0;
    virtual BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, PCWSTR path, DWORD flags,
                                             PSP_DEVICE_INTERFACE_DATA interface_data) = 0;
    virtual BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) = 0;
    virtual BOOL SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND parent, DWORD flags,
                                        PSP_DEVINFO_DATA info) = 0;
    virtual BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info,
                                           const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                           DWORD size, PDWORD required, DWORD flags) = 0;
    virtual HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent,
                                          DWORD flags) = 0;
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
    virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info,
                                             const GUID* class_guid, DWORD index,
                                             PSP_DEVICE_INTERFACE_DATA interface_data) = 0;
    virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set,
                                                  PSP_DEVICE_INTERFACE_DATA interface_data,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                  DWORD size, PDWORD required,
                                                  PSP_DEVINFO_DATA info) = 0;
    // Loads cfgmgr32.dll on first use.
    virtual HMODULE cfgmgr32_module() = 0;
    virtual CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG length, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key,
                                               DEVPROPTYPE* type, PBYTE buffer, PULONG size,
                                               ULONG flags) = 0;
    virtual DWORD BluetoothGetDeviceInfo(HANDLE radio, BLUETOOTH_DEVICE_INFO* info) = 0;
    virtual HRESULT BluetoothGATTGetServices(HANDLE device, USHORT count,
                                             gatt::BTH_LE_GATT_SERVICE* services, USHORT* actual,
                                             ULONG flags) = 0;
    virtual HRESULT BluetoothGATTGetIncludedServices(HANDLE device,
                                                     gatt::BTH_LE_GATT_SERVICE* parent,
                                                     USHORT count,
                                                     gatt::BTH_LE_GATT_SERVICE* services,
                                                     USHORT* actual, ULONG flags) = 0;
    virtual HRESULT BluetoothGATTGetCharacteristics(HANDLE device,
                                                    gatt::BTH_LE_GATT_SERVICE* service,
                                                    USHORT count,
                                                    gatt::BTH_LE_GATT_CHARACTERISTIC* out,
                                                    USHORT* actual, ULONG flags) = 0;
    virtual HRESULT BluetoothGATTGetDescriptors(HANDLE device,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                USHORT count, gatt::BTH_LE_GATT_DESCRIPTOR* out,
                                                USHORT* actual, ULONG flags) = 0;
    virtual HRESULT BluetoothGATTGetCharacteristicValue(
        HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic, ULONG size,
        gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value, USHORT* required, ULONG flags) = 0;
    virtual HRESULT BluetoothGATTGetDescriptorValue(HANDLE device,
                                                    gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                                    ULONG size,
                                                    gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                                    USHORT* required, ULONG flags) = 0;
    virtual HRESULT BluetoothGATTSetDescriptorValue(HANDLE device,
                                                    gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                                    gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                                    ULONG flags) = 0;
    virtual HRESULT
    BluetoothGATTRegisterEvent(HANDLE service, gatt::BTH_LE_GATT_EVENT_TYPE type, PVOID parameter,
                               gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback, PVOID context,
                               gatt::BLUETOOTH_GATT_EVENT_HANDLE* event_handle, ULONG flags) = 0;
    virtual HRESULT BluetoothGATTUnregisterEvent(gatt::BLUETOOTH_GATT_EVENT_HANDLE event_handle,
                                                 ULONG flags) = 0;
    virtual HRESULT BluetoothGATTSetCharacteristicValue(
        HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
        gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
        gatt::BTH_LE_GATT_RELIABLE_WRITE_CONTEXT context, ULONG flags) = 0;
    // The device instance id of the parent of `instance_id`, which is
    // replaced by it too; unchanged when there is no parent. "" for "".
    virtual std::string parent_instance_id(std::string& instance_id) = 0;
    virtual std::string instance_id_of_devnode(DEVINST node) = 0;
    // The instance id of the device that owns an interface; "" when unknown.
    virtual std::string instance_id_of_interface(std::string path) = 0;
    // The path of the first present interface of the class on the device.
    virtual std::string interface_path_of_instance(std::string instance_id,
                                                   const GUID* interface_class) = 0;

    // The file calls for the handles that CreateFileW gives, and the undoing
    // of RegisterDeviceNotificationW.
    Win32Io& io() const noexcept { return *io_; }

protected:
    explicit IWin32System(Win32Io& io = system_io()) noexcept : io_(&io) {}
    ~IWin32System() = default;

private:
    Win32Io* io_;
};

// A device-information set of a table, destroyed on every way out.
class ScopedDeviceInfoSet {
public:
    ScopedDeviceInfoSet(IWin32System& system, HDEVINFO set) noexcept : system_(system), set_(set) {}
    ~ScopedDeviceInfoSet();
    ScopedDeviceInfoSet(const ScopedDeviceInfoSet&) = delete;
    ScopedDeviceInfoSet& operator=(const ScopedDeviceInfoSet&) = delete;

    bool valid() const noexcept { return set_ != nullptr && set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const noexcept { return set_; }

private:
    IWin32System& system_;
    HDEVINFO set_;
};

// The four lookups over any table, through its operations: what Win32System
// answers, and what a substitute table can answer over its own answers.
namespace win32_lookup {
std::string parent_instance_id(IWin32System& system, std::string& instance_id);
std::string instance_id_of_devnode(IWin32System& system, DEVINST node);
std::string instance_id_of_interface(IWin32System& system, const std::string& path);
std::string interface_path_of_instance(IWin32System& system, const std::string& instance_id,
                                       const GUID* interface_class);
// Storage for an interface detail record that `required` bytes were asked
// for: never smaller than the record, zeroed, with a terminator past its end
// and the size field set.
std::vector<DWORD> interface_detail_buffer(DWORD required);
} // namespace win32_lookup

// The table over the system's own modules, each loaded from the system
// directory on its first use.
class Win32System final : public IWin32System {
public:
    enum Module : unsigned { SetupApi, Hid, CfgMgr32, BthProps, BluetoothApis, kModuleCount };

    Win32System();
    // Internal: other module file names, each in place of the system's one
    // (tests name modules that are missing or lack entry points).
    explicit Win32System(const std::vector<std::wstring>& module_names);
    // Frees hid.dll, setupapi.dll and cfgmgr32.dll; the Bluetooth modules
    // stay loaded for the rest of the process. At unload, when static
    // objects are destroyed inside the loader's notification, nothing is
    // freed.
    ~Win32System();

    void HidD_GetHidGuid(LPGUID hid_guid) override;
    BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) override;
    BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length) override;
    BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) override;
    BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) override;
    NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) override;
    NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                               PHIDP_PREPARSED_DATA data) override;
    NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps, PUSHORT length,
                                PHIDP_PREPARSED_DATA data) override;
    NTSTATUS HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                         PHIDP_PREPARSED_DATA data) override;
    HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE template_file) override;
    HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) override;
    HDEVINFO SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND parent) override;
    BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, PCWSTR path, DWORD flags,
                                     PSP_DEVICE_INTERFACE_DATA interface_data) override;
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) override;
    BOOL SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND parent, DWORD flags,
                                PSP_DEVINFO_DATA info) override;
    BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info, const DEVPROPKEY* key,
                                   DEVPROPTYPE* type, PBYTE buffer, DWORD size, PDWORD required,
                                   DWORD flags) override;
    HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent,
                                  DWORD flags) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* class_guid,
                                     DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA interface_data) override;
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                          PDWORD required, PSP_DEVINFO_DATA info) override;
    HMODULE cfgmgr32_module() override;
    CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) override;
    CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags) override;
    CONFIGRET CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG length, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                       PBYTE buffer, PULONG size, ULONG flags) override;
    DWORD BluetoothGetDeviceInfo(HANDLE radio, BLUETOOTH_DEVICE_INFO* info) override;
    HRESULT BluetoothGATTGetServices(HANDLE device, USHORT count,
                                     gatt::BTH_LE_GATT_SERVICE* services, USHORT* actual,
                                     ULONG flags) override;
    HRESULT BluetoothGATTGetIncludedServices(HANDLE device, gatt::BTH_LE_GATT_SERVICE* parent,
                                             USHORT count, gatt::BTH_LE_GATT_SERVICE* services,
                                             USHORT* actual, ULONG flags) override;
    HRESULT BluetoothGATTGetCharacteristics(HANDLE device, gatt::BTH_LE_GATT_SERVICE* service,
                                            USHORT count, gatt::BTH_LE_GATT_CHARACTERISTIC* out,
                                            USHORT* actual, ULONG flags) override;
    HRESULT BluetoothGATTGetDescriptors(HANDLE device,
                                        gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                        USHORT count, gatt::BTH_LE_GATT_DESCRIPTOR* out,
                                        USHORT* actual, ULONG flags) override;
    HRESULT BluetoothGATTGetCharacteristicValue(HANDLE device,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                ULONG size,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                                USHORT* required, ULONG flags) override;
    HRESULT BluetoothGATTGetDescriptorValue(HANDLE device, gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                            ULONG size, gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                            USHORT* required, ULONG flags) override;
    HRESULT BluetoothGATTSetDescriptorValue(HANDLE device, gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                            gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                            ULONG flags) override;
    HRESULT BluetoothGATTRegisterEvent(HANDLE service, gatt::BTH_LE_GATT_EVENT_TYPE type,
                                       PVOID parameter,
                                       gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback,
                                       PVOID context,
                                       gatt::BLUETOOTH_GATT_EVENT_HANDLE* event_handle,
                                       ULONG flags) override;
    HRESULT BluetoothGATTUnregisterEvent(gatt::BLUETOOTH_GATT_EVENT_HANDLE event_handle,
                                         ULONG flags) override;
    HRESULT BluetoothGATTSetCharacteristicValue(HANDLE device,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                                gatt::BTH_LE_GATT_RELIABLE_WRITE_CONTEXT context,
                                                ULONG flags) override;
    std::string parent_instance_id(std::string& instance_id) override;
    std::string instance_id_of_devnode(DEVINST node) override;
    std::string instance_id_of_interface(std::string path) override;
    std::string interface_path_of_instance(std::string instance_id,
                                           const GUID* interface_class) override;

    // Internal: the module's handle, null until it was first needed.
    HMODULE loaded_module(Module module) const noexcept;

private:
    HMODULE module(Module which);
    template <class Fn>
    Fn entry(Module which, const char* name, const char* missing_text);

    std::wstring names[kModuleCount];
    std::atomic<HMODULE> modules[kModuleCount] = {};
};

// UTF-16 to UTF-8, with A-Z folded to a-z in the first form: device paths
// and instance ids are kept and compared that way. Null gives "".
std::string to_utf8_lower(const wchar_t* text);
std::string to_utf8(const wchar_t* text);
// UTF-8 to UTF-16 with its terminator, ready to pass as a wide C string.
std::vector<wchar_t> to_wide(std::string text);

} // namespace tarnic
