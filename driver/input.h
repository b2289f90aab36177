#pragma once

// Access to a virtual device's physical joystick: found through DirectInput by
// its external id, then read and written through its HID path.

#include "driver/driver_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Minimum, centre and maximum of the X axis, then of the Y axis.
struct AxisCalibration {
    std::int32_t xMin;
    std::int32_t xCenter;
    std::int32_t xMax;
    std::int32_t yMin;
    std::int32_t yCenter;
    std::int32_t yMax;
};

class CInput {
public:
    // The joystick id of a closed input.
    static constexpr WORD kNoJoystick = 32767;

    explicit CInput(HMODULE module);
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;
    ~CInput();

    // Finds the force-feedback controller DirectInput knows under the id and
    // opens its HID path. When the search keeps no device the result is the
    // enumeration's own code when it is not S_OK, else E_FAIL. When the path
    // cannot be opened the open fails with that error and the input stays
    // closed, still knowing the id and the container id of the joystick it
    // found.
    HRESULT OpenDevice(WORD joystickId);
    // Opens the force-feedback controller of the container: the one under
    // the joystick id when it is in the container, else the first one listed
    // in it, under whatever id. A controller of another container is never
    // opened, not even under the joystick id: without one of the container
    // the open fails as OpenDevice does when it keeps no device. A joystick
    // of the container whose HID path does not open (DirectInput may still
    // list it as it was before it was pulled out) gives way to the next one;
    // when none opens, the failure of the last open comes back.
    HRESULT OpenDeviceInContainer(WORD joystickId, const GUID& containerId);
    HRESULT Close();

    // 0 while no HID handle is open.
    WORD GetInputReportLength() const;
    WORD GetOutputReportLength() const;
    // vendor << 16 | product; either out pointer may be null.
    DWORD GetModelId(DWORD* vendor, DWORD* product) const;

    // Bit n - 1 for each pressed button n of 1 to 32 in an input report.
    DWORD GetPressedButtons(const BYTE* report, DWORD length);
    // The X (or Y) axis value of an input report; 0 when it cannot be parsed
    // or the device has no usage list.
    DWORD GetAxisValue(bool yAxis, const BYTE* report, DWORD length);

    // DirectInput's calibration of the axis at the DIJOFS_ offset; unless raw,
    // rescaled over the axis's HID value range to 0..65535. The outputs are
    // left alone when DirectInput has no calibration for the axis.
    void GetCalibration(DWORD axisOffset, std::int32_t* min, std::int32_t* centre,
                        std::int32_t* max, bool raw);

    void GetScaledCalibration(AxisCalibration* out) const { *out = scaled_; }
    void GetRawCalibration(AxisCalibration* out) const { *out = raw_; }

    HANDLE GetHidHandle() const { return hidHandle_; }
    WORD GetJoystickId() const { return joystickId_; }
    // The HID device-interface path of the open joystick, empty before.
    const wchar_t* GetHidPath() const { return guidAndPath_.wszPath; }
    const HIDD_ATTRIBUTES& GetAttributes() const { return attributes_; }
    const HIDP_CAPS& GetCaps() const { return caps_; }
    // GUID_NULL until a joystick was found.
    const GUID& GetDeviceContainerId() const { return containerId_; }
    // Whether a container id read elsewhere names this joystick's device;
    // GUID_NULL names none.
    bool IsSameContainer(const GUID& containerId) const;

    // The container id of any device-interface path; false when it has none
    // (GUID_NULL counts as none).
    static bool GetContainerId(const wchar_t* path, GUID* out);

    static BOOL CALLBACK EnumDevicesCallback(LPCDIDEVICEINSTANCEW instance, LPVOID context);

private:
    // OpenDevice, or, with a container id, OpenDeviceInContainer.
    HRESULT Open(WORD joystickId, const GUID* containerId);
    // Open's search and HID open, with DirectInput made.
    HRESULT OpenListed(WORD joystickId, bool inContainer);
    // Close without forgetting which joystick was asked for.
    void ReleaseAccess();

    HANDLE hidHandle_ = INVALID_HANDLE_VALUE;
    HMODULE module_;
    WORD joystickId_ = kNoJoystick;
    IDirectInput8W* directInput_ = nullptr;
    IDirectInputDevice8W* device_ = nullptr;
    DIPROPGUIDANDPATH guidAndPath_{};
    AxisCalibration scaled_{0, 32768, 65535, 0, 32768, 65535};
    AxisCalibration raw_{0, 128, 255, 0, 128, 255};
    PHIDP_PREPARSED_DATA preparsed_ = nullptr;
    HIDD_ATTRIBUTES attributes_{};
    HIDP_CAPS caps_{};
    GUID containerId_{};
    // What the enumeration of an open looks for besides the joystick id: a
    // device of this container, and in a second pass one under any id.
    std::optional<GUID> wantedContainer_;
    bool anyJoystickId_ = false;
    // The HID paths of the container's joysticks that this open could not
    // open: passed over when it looks again.
    std::vector<std::wstring> unopened_;
    std::vector<USAGE_AND_PAGE> usageList_;
    std::vector<std::wstring> carControllers_;
};

// Sets JOY_HWS_ISCARCTRL in the joystick OEM data of each named model under
// the root key, where it is not set yet. Reports nothing.
void MarkWheelsAsCarControllers(HKEY root, const std::vector<std::wstring>& names);
