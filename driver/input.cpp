/*
 * Opens one force-feedback joystick through DirectInput, then uses its HID path for reports and
 * axis ranges. Open drops the previous device, creates DirectInput under the input lock and hands
 * over to OpenListed, whose enumerations run EnumDevicesCallback; the callback picks a device by
 * joystick id, path and container and leaves it in the object's fields. OpenListed then opens the
 * HID path, trying another joystick of the container when that fails, and loads attributes,
 * preparsed data and calibration. The report readers need that preparsed data and return 0 without
 * it.
 */
#include "driver/input.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "driver/com_server.h"
#include "driver/muldiv.h"

namespace {

// The maker's wheels, as the joystick OEM data names them.
const wchar_t* const kCarControllers[] = {
    L"VID_7F3D&PID_B112", L"VID_7F3D&PID_B109", L"VID_7F3D&PID_B10A", L"VID_7F3D&PID_B10B",
    L"VID_7F3D&PID_B10C", L"VID_7F3D&PID_B10D", L"VID_7F3D&PID_B10E", L"VID_7F3D&PID_B113",
    L"VID_7F3D&PID_B110", L"VID_7F3D&PID_B111", L"VID_7F3D&PID_B10F",
};

const wchar_t kOemKey[] =
    L"System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM";

constexpr DWORD kIsCarController = 0x40; // JOY_HWS_ISCARCTRL

constexpr USAGE kGenericDesktopPage = 0x01;
constexpr USAGE kButtonPage = 0x09;
constexpr USAGE kUsageX = 0x30;
constexpr USAGE kUsageY = 0x31;

// Not-present devices too: a wheel can be announced before it is plugged in.
constexpr DWORD kEnumFlags = DIEDFL_FORCEFEEDBACK | DIEDFL_INCLUDEALIASES | DIEDFL_INCLUDEPHANTOMS;

// A button list never needs more entries than this; a larger length from the
// report descriptor is cut down rather than allocated.
constexpr ULONG kMaxUsageListLength = 4096;

// Holds g_inputLock for a scope, so each return path of Open leaves it. A copy would leave it once
// more than it was entered.
class InputLockGuard {
public:
    InputLockGuard() { EnterCriticalSection(&g_inputLock); }
    ~InputLockGuard() { LeaveCriticalSection(&g_inputLock); }
    InputLockGuard(const InputLockGuard&) = delete;
    InputLockGuard& operator=(const InputLockGuard&) = delete;
};

// DirectInput checks both sizes, so dwSize has to be that of the whole property structure and not
// of its header. With DIPH_BYOFFSET the object is an offset into the device's data format, which
// must be set by then.
template <class Property>
void PrepareHeader(Property& property, DWORD object, DWORD how) {
    property.diph.dwSize = sizeof(Property);
    property.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    property.diph.dwObj = object;
    property.diph.dwHow = how;
}

bool IsNullGuid(const GUID& id) {
    return IsEqualGUID(id, GUID{});
}

// The container id of a device-interface path, whatever its value.
bool ReadContainerId(const wchar_t* path, GUID* out) {
    // Opening the interface in an empty set also adds the device that owns it, so index 0 is the
    // device whose property is read. The output is written only when the property holds a GUID.
    const DriverSystem& sys = DriverSys();
    HDEVINFO set = sys.SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    if (sys.SetupDiOpenDeviceInterfaceW(set, path, 0, &interfaceData)) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof(info);
        if (sys.SetupDiEnumDeviceInfo(set, 0, &info)) {
            DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
            GUID id{};
            DWORD required = 0;
            if (sys.SetupDiGetDevicePropertyW(set, &info, &kDeviceContainerIdKey, &type,
                                              reinterpret_cast<PBYTE>(&id), sizeof(id), &required,
                                              0) &&
                type == DEVPROP_TYPE_GUID) {
                *out = id;
                found = true;
            }
        }
    }
    sys.SetupDiDestroyDeviceInfoList(set);
    return found;
}

} // namespace

// Both the machine and the user hive are tried. A refused write, for instance for lack of rights,
// goes unreported and does not stop construction.
CInput::CInput(HMODULE module) : module_(module) {
    carControllers_.assign(std::begin(kCarControllers), std::end(kCarControllers));
    MarkWheelsAsCarControllers(HKEY_LOCAL_MACHINE, carControllers_);
    MarkWheelsAsCarControllers(HKEY_CURRENT_USER, carControllers_);
}

CInput::~CInput() {
    Close();
}

HRESULT CInput::OpenDevice(WORD joystickId) {
    return Open(joystickId, nullptr);
}

HRESULT CInput::OpenDeviceInContainer(WORD joystickId, const GUID& containerId) {
    return Open(joystickId, &containerId);
}

// Common path of both opens. The old device is closed before anything is checked, so a failed call
// leaves it closed too. The id asked for is kept until the search replaces it with the one it
// found.
HRESULT CInput::Open(WORD joystickId, const GUID* containerId) {
    Close();
    joystickId_ = joystickId;
    containerId_ = GUID{};
    // No container id names no device.
    if (containerId && IsNullGuid(*containerId)) return E_FAIL;

    InputLockGuard lock;
    const DriverSystem& sys = DriverSys();

    HRESULT hr = sys.DirectInput8Create(module_, 0x0800, IID_IDirectInput8W,
                                        reinterpret_cast<void**>(&directInput_), nullptr);
    if (FAILED(hr) || !directInput_) {
        directInput_ = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }

    // Only the callback uses these search terms. They are emptied whatever the result, or the next
    // open would still filter by them.
    if (containerId) wantedContainer_ = *containerId;
    hr = OpenListed(joystickId, containerId != nullptr);
    wantedContainer_.reset();
    unopened_.clear();
    return hr;
}

// Each round enumerates, keeps at most one device and tries its HID path; only a container search
// goes round again. Example: id 2 is asked for, and the container lists a dead entry under id 2
// and a live one under id 5. Round one keeps id 2 and cannot open it; round two passes over that
// path, finds nothing under id 2 and takes id 5 in its second pass.
HRESULT CInput::OpenListed(WORD joystickId, bool inContainer) {
    const DriverSystem& sys = DriverSys();
    HRESULT hr = S_OK;
    // The last joystick of the container that could not be opened.
    std::optional<DWORD> openError;
    WORD unopenedId = joystickId;
    GUID unopenedContainer{};
    for (;;) {
        // The callback overwrites joystickId_ with the id of the device it kept, so the id asked
        // for is put back each round.
        joystickId_ = joystickId;
        hr = directInput_->EnumDevices(DI8DEVCLASS_GAMECTRL, &CInput::EnumDevicesCallback, this,
                                       kEnumFlags);
        // The id may have gone to another controller, and the device of the
        // container come back under another id.
        if (SUCCEEDED(hr) && !device_ && inContainer) {
            anyJoystickId_ = true;
            hr = directInput_->EnumDevices(DI8DEVCLASS_GAMECTRL, &CInput::EnumDevicesCallback, this,
                                           kEnumFlags);
            anyJoystickId_ = false;
        }
        // The ids go back to the joystick that would not open, so the closed input can still name
        // it. A failed enumeration takes precedence over the saved error.
        if (!device_ && openError) {
            // None other: the open fails as that joystick's did.
            joystickId_ = unopenedId;
            containerId_ = unopenedContainer;
            ReleaseAccess();
            if (FAILED(hr)) return hr;
            return *openError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(*openError) : E_FAIL;
        }
        // Whatever the enumeration said beyond plain success is the answer
        // when it kept no device.
        if (FAILED(hr) || !device_) return hr != S_OK ? hr : E_FAIL;

        // A data format can be set only while the device is not acquired.
        hr = device_->Unacquire();
        if (FAILED(hr)) return hr;
        // The DIJOFS_ offsets passed to GetCalibration below are positions in this format.
        hr = device_->SetDataFormat(&c_dfDIJoystick);
        if (FAILED(hr)) return hr;

        HANDLE handle = sys.CreateFileW(guidAndPath_.wszPath, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            hidHandle_ = handle;
            break;
        }
        // Read at once, since the release calls below may replace the thread's last error.
        const DWORD error = GetLastError();
        if (!inContainer) {
            // Nothing could be written to the joystick: the open fails. The
            // id and the container id stay, so the joystick can be recognised
            // and opened again once it is there.
            ReleaseAccess();
            return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
        }
        // DirectInput may list the container's joystick as it was before it
        // was pulled out, under its old id and path, beside the one it is
        // now: the next one of the container is looked for.
        openError = error;
        unopenedId = joystickId_;
        unopenedContainer = containerId_;
        // Without this entry the next round would keep the same device again and the loop would
        // not end. device_ must become null as well, because the callback stops at once while one
        // is held.
        unopened_.emplace_back(guidAndPath_.wszPath);
        device_->Unacquire();
        device_->Release();
        device_ = nullptr;
    }

    // Failures from here on do not fail the open: missing attributes make the model id 0, and
    // missing preparsed data makes the report readers return 0.
    attributes_ = {};
    attributes_.Size = sizeof(attributes_);
    if (!sys.HidD_GetAttributes(hidHandle_, &attributes_)) attributes_ = {};

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!preparsed_ && sys.HidD_GetPreparsedData(hidHandle_, &preparsed) && preparsed) {
        preparsed_ = preparsed;
        if (sys.HidP_GetCaps(preparsed_, &caps_) != HIDP_STATUS_SUCCESS) caps_ = {};
        const ULONG length =
            std::min(sys.HidP_MaxUsageListLength(HidP_Input, 0, preparsed_), kMaxUsageListLength);
        usageList_.assign(length, USAGE_AND_PAGE{});
    }

    // The defaults go in first because GetCalibration leaves its outputs alone when it fails. The
    // preparsed data must be loaded by now, as the scaled values are computed from the HID logical
    // range.
    scaled_ = {0, 32768, 65535, 0, 32768, 65535};
    raw_ = {0, 128, 255, 0, 128, 255};
    GetCalibration(DIJOFS_X, &scaled_.xMin, &scaled_.xCenter, &scaled_.xMax, false);
    GetCalibration(DIJOFS_Y, &scaled_.yMin, &scaled_.yCenter, &scaled_.yMax, false);
    GetCalibration(DIJOFS_X, &raw_.xMin, &raw_.xCenter, &raw_.xMax, true);
    GetCalibration(DIJOFS_Y, &raw_.yMin, &raw_.yCenter, &raw_.yMax, true);

    return hr;
}

// Each resource is reset after its release, so a second call does nothing more. Joystick id,
// container id and path are kept, which lets a failed open still tell which joystick it was about.
void CInput::ReleaseAccess() {
    const DriverSystem& sys = DriverSys();
    if (hidHandle_ != INVALID_HANDLE_VALUE) {
        sys.CloseHandle(hidHandle_);
        hidHandle_ = INVALID_HANDLE_VALUE;
    }
    if (preparsed_) {
        sys.HidD_FreePreparsedData(preparsed_);
        preparsed_ = nullptr;
    }
    usageList_.clear();
    attributes_ = {};
    caps_ = {};
    if (device_) {
        device_->Unacquire();
        device_->Release();
        device_ = nullptr;
    }
    if (directInput_) {
        directInput_->Release();
        directInput_ = nullptr;
    }
}

HRESULT CInput::Close() {
    ReleaseAccess();
    joystickId_ = kNoJoystick;
    return S_OK;
}

WORD CInput::GetInputReportLength() const {
    return caps_.InputReportByteLength;
}

WORD CInput::GetOutputReportLength() const {
    return caps_.OutputReportByteLength;
}

DWORD CInput::GetModelId(DWORD* vendor, DWORD* product) const {
    if (vendor) *vendor = attributes_.VendorID;
    if (product) *product = attributes_.ProductID;
    return static_cast<DWORD>(attributes_.VendorID) << 16 | attributes_.ProductID;
}

DWORD CInput::GetPressedButtons(const BYTE* report, DWORD length) {
    if (!preparsed_ || usageList_.empty() || !report) return 0;
    ULONG count = static_cast<ULONG>(usageList_.size());
    // The caller's buffer may be shorter than a full input report; the smaller length keeps the
    // parser inside it.
    const ULONG reportLength = std::min<ULONG>(caps_.InputReportByteLength, length);
    if (DriverSys().HidP_GetUsagesEx(HidP_Input, 0, usageList_.data(), &count, preparsed_,
                                     reinterpret_cast<PCHAR>(const_cast<BYTE*>(report)),
                                     reportLength) != HIDP_STATUS_SUCCESS)
        return 0;
    count = std::min<ULONG>(count, static_cast<ULONG>(usageList_.size()));
    DWORD pressed = 0;
    for (ULONG i = 0; i < count; ++i) {
        const USAGE_AND_PAGE& entry = usageList_[i];
        // Usages of other pages share the list and are skipped, and the range test keeps the shift
        // within 32 bits. Buttons 1 and 3 down give binary 101, so 5.
        if (entry.UsagePage == kButtonPage && entry.Usage >= 1 && entry.Usage <= 32)
            pressed |= 1u << (entry.Usage - 1);
    }
    return pressed;
}

DWORD CInput::GetAxisValue(bool yAxis, const BYTE* report, DWORD length) {
    if (!preparsed_ || usageList_.empty() || !report) return 0;
    ULONG value = 0;
    const ULONG reportLength = std::min<ULONG>(caps_.InputReportByteLength, length);
    if (DriverSys().HidP_GetUsageValue(HidP_Input, kGenericDesktopPage, 0,
                                       yAxis ? kUsageY : kUsageX, &value, preparsed_,
                                       reinterpret_cast<PCHAR>(const_cast<BYTE*>(report)),
                                       reportLength) != HIDP_STATUS_SUCCESS)
        return 0;
    return value;
}

// Unless raw is set, DirectInput's values are stretched over the HID logical range. On an 8-bit
// axis of 0 to 255 a centre of 128 becomes 128 * 65535 / 255 = 32896. Without preparsed data or
// value caps the numbers come out unscaled.
void CInput::GetCalibration(DWORD axisOffset, std::int32_t* min, std::int32_t* centre,
                            std::int32_t* max, bool raw) {
    if (!device_) return;
    DIPROPCAL calibration{};
    PrepareHeader(calibration, axisOffset, DIPH_BYOFFSET);
    // Without DirectInput's calibration the caller's values stay: zeroes
    // would describe an axis that never moves.
    if (FAILED(device_->GetProperty(DIPROP_CALIBRATION, &calibration.diph))) return;
    std::int32_t values[3] = {calibration.lMin, calibration.lCenter, calibration.lMax};

    if (!raw && preparsed_) {
        HIDP_VALUE_CAPS caps{};
        USHORT count = 1;
        const NTSTATUS status = DriverSys().HidP_GetSpecificValueCaps(
            HidP_Input, kGenericDesktopPage, 0, axisOffset == DIJOFS_Y ? kUsageY : kUsageX, &caps,
            &count, preparsed_);
        if ((status == HIDP_STATUS_SUCCESS && count >= 1) ||
            status == HIDP_STATUS_BUFFER_TOO_SMALL) {
            // A logical maximum that HID reports sign-extended is masked to the
            // field's width first.
            const std::uint32_t mask = caps.BitSize >= 32 ? 0xFFFFFFFFu : (1u << caps.BitSize) - 1;
            // For a 16-bit axis a logical maximum of -1 masks to 65535, so with a minimum of 0 the
            // range is 65535 rather than -1. In 64 bits the subtraction cannot overflow.
            std::int64_t range =
                static_cast<std::int64_t>(static_cast<std::uint32_t>(caps.LogicalMax) & mask) -
                caps.LogicalMin;
            // A divisor of 0 would make MulDiv answer -1 for each value.
            if (range == 0) range = 1;
            // A range that does not fit 32 bits describes no real axis.
            if (range >= std::numeric_limits<std::int32_t>::min() &&
                range <= std::numeric_limits<std::int32_t>::max()) {
                for (std::int32_t& value : values)
                    value = krff::MulDiv(value, 65535, static_cast<std::int32_t>(range));
            }
        }
    }
    *min = values[0];
    *centre = values[1];
    *max = values[2];
}

// An input that has found nothing holds a null id itself, which would otherwise equal a null id
// passed in.
bool CInput::IsSameContainer(const GUID& containerId) const {
    return !IsNullGuid(containerId) && IsEqualGUID(containerId, containerId_);
}

bool CInput::GetContainerId(const wchar_t* path, GUID* out) {
    if (!path || !out) return false;
    GUID id{};
    if (!ReadContainerId(path, &id) || IsNullGuid(id)) return false;
    *out = id;
    return true;
}

// Decides whether the open keeps one listed device. A rejected device is released on the spot; a
// kept one passes its reference to device_, for OpenListed or ReleaseAccess to release, and ends
// the enumeration.
BOOL CALLBACK CInput::EnumDevicesCallback(LPCDIDEVICEINSTANCEW instance, LPVOID context) {
    auto* self = static_cast<CInput*>(context);
    if (!self || !instance || !self->directInput_) return DIENUM_CONTINUE;
    if (self->device_) return DIENUM_STOP;

    IDirectInputDevice8W* device = nullptr;
    if (FAILED(self->directInput_->CreateDevice(instance->guidInstance, &device, nullptr)) ||
        !device)
        return DIENUM_CONTINUE;

    DIPROPDWORD joystickId{};
    PrepareHeader(joystickId, 0, DIPH_DEVICE);
    DIPROPGUIDANDPATH guidAndPath{};
    PrepareHeader(guidAndPath, 0, DIPH_DEVICE);
    GUID containerId{};
    // Ids are stored in a WORD: in the any-id pass a value of 0x10003 would otherwise be cut to 3.
    const bool idFits = SUCCEEDED(device->GetProperty(DIPROP_JOYSTICKID, &joystickId.diph)) &&
                        joystickId.dwData <= 0xFFFF;
    if (!idFits || (!self->anyJoystickId_ && joystickId.dwData != self->joystickId_) ||
        FAILED(device->GetProperty(DIPROP_GUIDANDPATH, &guidAndPath.diph))) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    guidAndPath.wszPath[MAX_PATH - 1] = L'\0';
    const std::vector<std::wstring>& unopened = self->unopened_;
    if (std::find(unopened.begin(), unopened.end(), guidAndPath.wszPath) != unopened.end()) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    // The container id must be readable even for an open by joystick id alone, since containerId_
    // is taken from it; a null id passes in that case.
    if (!ReadContainerId(guidAndPath.wszPath, &containerId) ||
        (self->wantedContainer_ && !IsEqualGUID(containerId, *self->wantedContainer_))) {
        device->Release();
        return DIENUM_CONTINUE;
    }

    self->joystickId_ = static_cast<WORD>(joystickId.dwData);
    self->guidAndPath_ = guidAndPath;
    self->containerId_ = containerId;
    self->device_ = device;
    return DIENUM_STOP;
}

// Reads, changes and writes back one value per model. A value that is missing, shorter than 4
// bytes or longer than 8 is passed over. Type, size and the bytes after the flags are written as
// read: flags 0x03 become 0x43.
void MarkWheelsAsCarControllers(HKEY root, const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        wchar_t key[MAX_PATH];
        if (!PathCombineW(key, kOemKey, name.c_str())) continue;
        // The joystick hardware settings: a flags double word, then the
        // button count.
        BYTE data[8] = {};
        DWORD type = 0;
        DWORD size = sizeof(data);
        if (SHGetValueW(root, key, L"OEMData", &type, data, &size) != ERROR_SUCCESS) continue;
        if (size < sizeof(DWORD) || size > sizeof(data)) continue;
        DWORD flags = 0;
        std::memcpy(&flags, data, sizeof(flags));
        if (flags & kIsCarController) continue;
        flags |= kIsCarController;
        std::memcpy(data, &flags, sizeof(flags));
        SHSetValueW(root, key, L"OEMData", type, data, size);
    }
}
