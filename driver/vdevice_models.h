#pragma once

// The families of virtual devices (joystick, wheel, flight system, rumble),
// their resolution variants and the seventeen device models.

#include "driver/model_ids.h"
#include "driver/vdevice.h"

#include <atomic>
#include <cstdint>
#include <vector>

// ---- families

class CVJoystickDevice : public CVDevice {
public:
    ~CVJoystickDevice() override;
    HRESULT SetSetting(SettingRecord* record) override;
    HRESULT GetSetting(SettingRecord* record) override;
    HRESULT Init(DWORD externalId) override;
    HRESULT Close() override;
    HRESULT ApplySettings() override;
    HRESULT OnStateChanged() override;
    HRESULT SetCenteringSpring(DWORD strength) override = 0;
    // The settings' centering-spring state, 100 without settings.
    virtual DWORD GetCenteringSpringState();

protected:
    CVJoystickDevice() = default;
};

class CVLowResJoystickDevice : public CVJoystickDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
    HRESULT SetCenteringSpring(DWORD strength) override;

protected:
    CVLowResJoystickDevice() = default;
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;
};

class CVHiResJoystickDevice : public CVJoystickDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
    HRESULT SetCenteringSpring(DWORD strength) override;

protected:
    CVHiResJoystickDevice() = default;
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;
};

class CVWheelDevice : public CVDevice {
public:
    ~CVWheelDevice() override;
    HRESULT SetSetting(SettingRecord* record) override;
    HRESULT GetSetting(SettingRecord* record) override;
    HRESULT Init(DWORD externalId) override;
    HRESULT Close() override;
    HRESULT ApplySettings() override;
    HRESULT OnStateChanged() override;
    HRESULT SetCenteringSpring(DWORD strength) override = 0;

protected:
    CVWheelDevice() = default;
    // The wheel family's own Init and Close, which the models with open and
    // close reports and the library-bound wheel build on. With a container
    // id only a joystick of that container is opened.
    HRESULT WheelInit(DWORD externalId, const GUID* containerId = nullptr);
    HRESULT WheelClose();
};

class CVLowResWheelDevice : public CVWheelDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
    HRESULT SetCenteringSpring(DWORD strength) override;

protected:
    CVLowResWheelDevice() = default;
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;
};

class CVHiResWheelDevice : public CVWheelDevice {
public:
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
    HRESULT SetCenteringSpring(DWORD strength) override;

protected:
    CVHiResWheelDevice() = default;
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;
};

// The wheels that send an open report before the thread's first report and a
// close report before they close.
template <class Wheel>
class CVOpenCloseReportWheel : public Wheel {
public:
    HRESULT Close() override;

protected:
    CVOpenCloseReportWheel() = default;
    void BeforeThreadStart(CSimThread* thread) override;
};

extern template class CVOpenCloseReportWheel<CVLowResWheelDevice>;
extern template class CVOpenCloseReportWheel<CVHiResWheelDevice>;

// The flight-system family.
class CVNorvathStyleJoystickDevice : public CVDevice {
public:
    ~CVNorvathStyleJoystickDevice() override;
    HRESULT SetSetting(SettingRecord* record) override;
    HRESULT GetSetting(SettingRecord* record) override;
    HRESULT Init(DWORD externalId) override;
    HRESULT Close() override;
    HRESULT ApplySettings() override;
    HRESULT OnStateChanged() override;
    HRESULT SetCenteringSpring(DWORD strength) override = 0;

protected:
    CVNorvathStyleJoystickDevice() = default;

private:
    // The close feature report, then the thread stopped.
    void CloseFlightSystem();
};

class CVRumbleDevice : public CVDevice {
public:
    ~CVRumbleDevice() override;
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
    HRESULT SetSetting(SettingRecord* record) override;
    HRESULT GetSetting(SettingRecord* record) override;
    HRESULT Close() override;
    HRESULT ApplySettings() override;
    HRESULT OnStateChanged() override;

protected:
    CVRumbleDevice() = default;
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;

    // Handed to every rumble spring; nothing changes it.
    DWORD rumbleSpringMode_ = 0;
};

// ---- models: each maps its model's settings block and loads its registry
// values when constructed.

class CVUstrelJoystickDevice : public CVLowResJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB105;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVUstrelJoystickDevice();
};

class CVPrellinWheelDevice : public CVLowResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB109;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVPrellinWheelDevice();
};

class CVToravalRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB101;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVToravalRumbleDevice();
    HRESULT Init(DWORD externalId) override;
};

class CVDrennickJoystickDevice : public CVHiResJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB106;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVDrennickJoystickDevice();
};

class CVZendrelWheelDevice : public CVOpenCloseReportWheel<CVHiResWheelDevice> {
public:
    static constexpr WORD kProductId = 0xB10B;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVZendrelWheelDevice();
};

class CVIlvaneRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB102;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVIlvaneRumbleDevice();
    HRESULT Init(DWORD externalId) override;
};

class CVHirselWheelDevice : public CVOpenCloseReportWheel<CVHiResWheelDevice> {
public:
    static constexpr WORD kProductId = 0xB110;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVHirselWheelDevice();
};

class CVFinnowWheelDevice : public CVOpenCloseReportWheel<CVLowResWheelDevice> {
public:
    static constexpr WORD kProductId = 0xB10A;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVFinnowWheelDevice();
};

class CVTolvanRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB103;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVTolvanRumbleDevice();
    HRESULT Init(DWORD externalId) override;
};

class CVWembryRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB104;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVWembryRumbleDevice();
    HRESULT Init(DWORD externalId) override;
};

class CVOmbrelRumbleDevice : public CVRumbleDevice {
public:
    static constexpr WORD kProductId = 0xB111;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVOmbrelRumbleDevice();
    HRESULT Init(DWORD externalId) override;
};

class CVMarnowWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10C;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVMarnowWheelDevice();
};

class CVQuellarJoystickDevice : public CVHiResJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB107;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVQuellarJoystickDevice();
};

class CVRestowWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10D;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVRestowWheelDevice();
};

class CVKavelleWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10E;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVKavelleWheelDevice();
};

class CVArdwinWheelDevice : public CVHiResWheelDevice {
public:
    static constexpr WORD kProductId = 0xB10F;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVArdwinWheelDevice();
    ~CVArdwinWheelDevice() override;
    // Also registers the device with the device-id registry, whatever the
    // open gave, so the library can open it when the wheel arrives.
    HRESULT Init(DWORD externalId) override;
    HRESULT Close() override;
    HRESULT SetRpmLeds(float value, float low, float high) override;
    bool ReadDeviceValue(BYTE out[2]) override;
    bool WriteDeviceValues(BYTE selector, BYTE count,
                           const std::vector<std::uint32_t>& values) override;

    // 0 until the first Init registers the device.
    DWORD GetRegistryId() const { return registryId_.load(); }

private:
    // The registry's callback: the library found the wheel of the container
    // or lost it.
    void OnWheelPresence(DWORD joystickId, const GUID& wheel, bool present);

    std::atomic<DWORD> registryId_{0};
    // Set by Close, under the open lock: from then on the library's
    // callbacks open nothing.
    bool closedOnPurpose_ = false;
};

// The flight-system model is its family's only implementation.
class CVNorvathJoystickDevice : public CVNorvathStyleJoystickDevice {
public:
    static constexpr WORD kProductId = 0xB108;
    static constexpr DWORD kModelId = kVendorModelId | kProductId;
    CVNorvathJoystickDevice();
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override;
    // Writes the centering fields of the thread's flight-system report.
    HRESULT SetCenteringSpring(DWORD strength) override;

protected:
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;
};
