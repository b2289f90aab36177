#pragma once

// The operating-system calls through which the driver reaches DirectInput,
// SetupAPI, HID and the HID handle's file I/O. The driver calls them only
// through the bound table, so tests can put a simulated joystick behind it.

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

#include <windows.h>

#include <dinput.h>
#include <setupapi.h>

// The toolchain's HID headers declare C functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <devpropdef.h>

struct DriverSystem {
    // DirectInput: the object it returns serves enumeration and properties.
    HRESULT(WINAPI* DirectInput8Create)
    (HINSTANCE module, DWORD version, REFIID interfaceId, LPVOID* out, LPUNKNOWN outer);

    // SetupAPI: the container id of a device-interface path.
    HDEVINFO(WINAPI* SetupDiCreateDeviceInfoList)(const GUID* classGuid, HWND parent);
    BOOL(WINAPI* SetupDiOpenDeviceInterfaceW)
    (HDEVINFO set, PCWSTR path, DWORD flags, PSP_DEVICE_INTERFACE_DATA interfaceData);
    BOOL(WINAPI* SetupDiEnumDeviceInfo)(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info);
    BOOL(WINAPI* SetupDiGetDevicePropertyW)
    (HDEVINFO set, PSP_DEVINFO_DATA info, const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
     DWORD size, PDWORD required, DWORD flags);
    BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO set);

    // HID class driver and report parser.
    BOOLEAN(NTAPI* HidD_GetAttributes)(HANDLE device, PHIDD_ATTRIBUTES attributes);
    BOOLEAN(NTAPI* HidD_GetPreparsedData)(HANDLE device, PHIDP_PREPARSED_DATA* data);
    BOOLEAN(NTAPI* HidD_FreePreparsedData)(PHIDP_PREPARSED_DATA data);
    BOOLEAN(NTAPI* HidD_SetFeature)(HANDLE device, PVOID report, ULONG length);
    NTSTATUS(NTAPI* HidP_GetCaps)(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
    ULONG(NTAPI* HidP_MaxUsageListLength)
    (HIDP_REPORT_TYPE type, USAGE page, PHIDP_PREPARSED_DATA data);
    NTSTATUS(NTAPI* HidP_GetSpecificValueCaps)
    (HIDP_REPORT_TYPE type, USAGE page, USHORT collection, USAGE usage, PHIDP_VALUE_CAPS caps,
     PUSHORT count, PHIDP_PREPARSED_DATA data);
    NTSTATUS(NTAPI* HidP_GetUsagesEx)
    (HIDP_REPORT_TYPE type, USHORT collection, PUSAGE_AND_PAGE list, ULONG* count,
     PHIDP_PREPARSED_DATA data, PCHAR report, ULONG length);
    NTSTATUS(NTAPI* HidP_GetUsageValue)
    (HIDP_REPORT_TYPE type, USAGE page, USHORT collection, USAGE usage, PULONG value,
     PHIDP_PREPARSED_DATA data, PCHAR report, ULONG length);

    // The HID handle.
    HANDLE(WINAPI* CreateFileW)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* CloseHandle)(HANDLE handle);
    BOOL(WINAPI* ReadFile)
    (HANDLE handle, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* ReadFileEx)
    (HANDLE handle, LPVOID buffer, DWORD length, LPOVERLAPPED overlapped,
     LPOVERLAPPED_COMPLETION_ROUTINE routine);
    BOOL(WINAPI* WriteFile)
    (HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* WriteFileEx)
    (HANDLE handle, LPCVOID buffer, DWORD length, LPOVERLAPPED overlapped,
     LPOVERLAPPED_COMPLETION_ROUTINE routine);
    BOOL(WINAPI* GetOverlappedResult)
    (HANDLE handle, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
    BOOL(WINAPI* CancelIo)(HANDLE handle);
    BOOL(WINAPI* CancelIoEx)(HANDLE handle, LPOVERLAPPED overlapped);
};

// The table bound to the real functions.
const DriverSystem& RealDriverSystem();

// The bound table: the real one unless a substitute is bound.
const DriverSystem& DriverSys();

// Binds a substitute (nullptr binds the real table again). The table must
// outlive its binding; bind while no device is open.
void BindDriverSystem(const DriverSystem* table);

// DEVPKEY_Device_ContainerId, defined here so no translation unit needs the
// platform's property-key definitions.
extern const DEVPROPKEY kDeviceContainerIdKey;
