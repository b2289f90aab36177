#pragma once

// The families of virtual devices (joystick, wheel, flight system, rumble),
// their resolution variants and the seventeen device models.

#include "driver/vdevice.h"

#include <cstdint>

// Vendor id in the high half, product id in the low half.
inline constexpr DWORD kModelIdVendor = 0x7F3D0000;

// ---- families

class CVJoystickDevice : public CVDevice {
protected:
    CVJoystickDevice() = default;
};

class CVLowResJoystickDevice : public CVJoystickDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;

protected:
    CVLowResJoystickDevice() = default;
};

class CVHiResJoystickDevice : public CVJoystickDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;

protected:
    CVHiResJoystickDevice() = default;
};

class CVWheelDevice : public CVDevice {
protected:
    CVWheelDevice() = default;
};

class CVLowResWheelDevice : public CVWheelDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;

protected:
    CVLowResWheelDevice() = default;
};

class CVHiResWheelDevice : public CVWheelDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;

protected:
    CVHiResWheelDevice() = default;
};

// The flight-system family.
class CVNorvathStyleJoystickDevice : public CVDevice {
protected:
    CVNorvathStyleJoystickDevice() = default;
};

class CVRumbleDevice : public CVDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;

protected:
    CVRumbleDevice() = default;

    // Handed to every rumble spring; nothing changes it.
    DWORD rumbleSpringMode_ = 0;
};

// ---- models: each maps its model's settings block and loads its registry
// values when constructed.

class CVUstrelJoystickDevice : public CVLowResJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB105;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVUstrelJoystickDevice();
};

class CVPrellinWheelDevice : public CVLowResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB109;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVPrellinWheelDevice();
};

class CVToravalRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB101;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVToravalRumbleDevice();
};

class CVDrennickJoystickDevice : public CVHiResJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB106;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVDrennickJoystickDevice();
};

class CVZendrelWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10B;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVZendrelWheelDevice();
};

class CVIlvaneRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB102;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVIlvaneRumbleDevice();
};

class CVHirselWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB110;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVHirselWheelDevice();
};

class CVFinnowWheelDevice : public CVLowResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10A;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVFinnowWheelDevice();
};

class CVTolvanRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB103;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVTolvanRumbleDevice();
};

class CVWembryRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB104;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVWembryRumbleDevice();
};

class CVOmbrelRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB111;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVOmbrelRumbleDevice();
};

class CVMarnowWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10C;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVMarnowWheelDevice();
};

class CVQuellarJoystickDevice : public CVHiResJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB107;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVQuellarJoystickDevice();
};

class CVRestowWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10D;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVRestowWheelDevice();
};

class CVKavelleWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10E;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVKavelleWheelDevice();
};

class CVArdwinWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10F;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVArdwinWheelDevice();
};

// The flight-system model is its family's only implementation.
class CVNorvathJoystickDevice : public CVNorvathStyleJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB108;
    static constexpr DWORD kModelId = kModelIdVendor | kProductId;
    CVNorvathJoystickDevice();
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
};
