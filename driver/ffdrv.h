/*
 * Declares the reference-counted driver object and the thin layers that tie it to a device model.
 * CFFDrv owns the device slots and forwards the effect calls, CFFDrvModel overrides DeviceID alone
 * to say which device class to construct, and the final classes give each such driver a distinct
 * type. Including this header needs no device class definitions: they are forward-declared and the
 * template instances are extern.
 */
#pragma once

// The effect-driver object DirectInput talks to, and one class per device
// model, which differs only in the virtual device its DeviceID makes.

#include <windows.h>

#ifndef DIRECTINPUT_VERSION
// Must be set before dinput.h is included, because that header picks its interface declarations by
// this value; a version chosen by the build wins.
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <dinput.h>
#include <dinputd.h>

class CVDevice;

// Lifetime is by reference count: the object starts with one reference held by its creator, and
// Release deletes it at zero. It owns the virtual devices in its slots, so callers of Device get a
// borrowed pointer that may end with the next DeviceID call for that id and ends with the driver
// at the latest.
class CFFDrv : public IDirectInputEffectDriver {
public:
    // DirectInput's external device ids 0 to 15.
    static constexpr DWORD kDeviceSlots = 16;

    CFFDrv();
    // A copy would share the device pointers, and both destructors would delete them.
    CFFDrv(const CFFDrv&) = delete;
    CFFDrv& operator=(const CFFDrv&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The base makes no device and answers S_OK; each model replaces it.
    HRESULT STDMETHODCALLTYPE DeviceID(DWORD directInputVersion, DWORD externalId, DWORD begin,
                                       DWORD internalId, LPVOID reserved) override;
    // Needs dwSize filled in by the caller: null gives E_POINTER and a size below that of
    // DIDRIVERVERSIONS gives E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE GetVersions(LPDIDRIVERVERSIONS versions) override;
    // From here to GetEffectStatus, a call for an id without a device gives E_INVALIDARG;
    // otherwise the device's own result is passed back unchanged.
    HRESULT STDMETHODCALLTYPE Escape(DWORD externalId, DWORD effect, LPDIEFFESCAPE escape) override;
    HRESULT STDMETHODCALLTYPE SetGain(DWORD externalId, DWORD gain) override;
    HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD externalId, DWORD command) override;
    HRESULT STDMETHODCALLTYPE GetForceFeedbackState(DWORD externalId,
                                                    LPDIDEVICESTATE state) override;
    HRESULT STDMETHODCALLTYPE DownloadEffect(DWORD externalId, DWORD effectType, LPDWORD effect,
                                             LPCDIEFFECT parameters, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE DestroyEffect(DWORD externalId, DWORD effect) override;
    HRESULT STDMETHODCALLTYPE StartEffect(DWORD externalId, DWORD effect, DWORD mode,
                                          DWORD count) override;
    HRESULT STDMETHODCALLTYPE StopEffect(DWORD externalId, DWORD effect) override;
    HRESULT STDMETHODCALLTYPE GetEffectStatus(DWORD externalId, DWORD effect,
                                              LPDWORD status) override;

    // Virtual because Release deletes through CFFDrv while the object is one of the model classes.
    virtual ~CFFDrv();
    // Called once by the class factory before the object is handed out.
    virtual HRESULT Initialize();

    // The virtual device announced under an external id, or nothing.
    CVDevice* Device(DWORD externalId) const;

protected:
    // DeviceID for a model: begin replaces the slot's device with a new one
    // from makeDevice and opens it; end closes and destroys it.
    HRESULT ModelDeviceID(DWORD externalId, DWORD begin, CVDevice* (*makeDevice)());

private:
    // Does nothing on an empty slot. close is false when a new device replaces the old one, which
    // then goes by its destructor alone.
    void DestroySlot(DWORD externalId, bool close);

    volatile LONG refCount_ = 1;
    // Indexed by external id; null marks an empty slot, and a non-null entry is owned here.
    CVDevice* devices_[kDeviceSlots] = {};
};

// The effect driver of one model: DeviceID makes a Model.
template <class Model>
class CFFDrvModel : public CFFDrv {
public:
    // Only externalId and begin are used; the other arguments are ignored.
    HRESULT STDMETHODCALLTYPE DeviceID(DWORD directInputVersion, DWORD externalId, DWORD begin,
                                       DWORD internalId, LPVOID reserved) override;
};

class CVUstrelJoystickDevice;
class CVPrellinWheelDevice;
class CVToravalRumbleDevice;
class CVDrennickJoystickDevice;
class CVZendrelWheelDevice;
class CVIlvaneRumbleDevice;
class CVHirselWheelDevice;
class CVFinnowWheelDevice;
class CVTolvanRumbleDevice;
class CVWembryRumbleDevice;
class CVOmbrelRumbleDevice;
class CVMarnowWheelDevice;
class CVQuellarJoystickDevice;
class CVRestowWheelDevice;
class CVKavelleWheelDevice;
class CVArdwinWheelDevice;
class CVNorvathJoystickDevice;

// Instantiated once, with the model classes, in the driver's source.
extern template class CFFDrvModel<CVUstrelJoystickDevice>;
extern template class CFFDrvModel<CVPrellinWheelDevice>;
extern template class CFFDrvModel<CVToravalRumbleDevice>;
extern template class CFFDrvModel<CVDrennickJoystickDevice>;
extern template class CFFDrvModel<CVZendrelWheelDevice>;
extern template class CFFDrvModel<CVIlvaneRumbleDevice>;
extern template class CFFDrvModel<CVHirselWheelDevice>;
extern template class CFFDrvModel<CVFinnowWheelDevice>;
extern template class CFFDrvModel<CVTolvanRumbleDevice>;
extern template class CFFDrvModel<CVWembryRumbleDevice>;
extern template class CFFDrvModel<CVOmbrelRumbleDevice>;
extern template class CFFDrvModel<CVMarnowWheelDevice>;
extern template class CFFDrvModel<CVQuellarJoystickDevice>;
extern template class CFFDrvModel<CVRestowWheelDevice>;
extern template class CFFDrvModel<CVKavelleWheelDevice>;
extern template class CFFDrvModel<CVArdwinWheelDevice>;
extern template class CFFDrvModel<CVNorvathJoystickDevice>;

// The template argument, not the class name, decides the device: CFFDrvKRGlissan makes a
// CVUstrelJoystickDevice.
class CFFDrvKRGlissan final : public CFFDrvModel<CVUstrelJoystickDevice> {};
class CFFDrvKRPrellin final : public CFFDrvModel<CVPrellinWheelDevice> {};
class CFFDrvKRToraval final : public CFFDrvModel<CVToravalRumbleDevice> {};
class CFFDrvKRDrennick final : public CFFDrvModel<CVDrennickJoystickDevice> {};
class CFFDrvKRZendrel final : public CFFDrvModel<CVZendrelWheelDevice> {};
class CFFDrvKRIlvane final : public CFFDrvModel<CVIlvaneRumbleDevice> {};
class CFFDrvKRHirsel final : public CFFDrvModel<CVHirselWheelDevice> {};
class CFFDrvKRFinnow final : public CFFDrvModel<CVFinnowWheelDevice> {};
class CFFDrvKRTolvan final : public CFFDrvModel<CVTolvanRumbleDevice> {};
class CFFDrvKRWembry final : public CFFDrvModel<CVWembryRumbleDevice> {};
class CFFDrvKROmbrel final : public CFFDrvModel<CVOmbrelRumbleDevice> {};
class CFFDrvKRMarnow final : public CFFDrvModel<CVMarnowWheelDevice> {};
class CFFDrvKRQuellar final : public CFFDrvModel<CVQuellarJoystickDevice> {};
class CFFDrvKRRestow final : public CFFDrvModel<CVRestowWheelDevice> {};
class CFFDrvKRKavelle final : public CFFDrvModel<CVKavelleWheelDevice> {};
class CFFDrvKRArdwin final : public CFFDrvModel<CVArdwinWheelDevice> {};
class CFFDrvKRNorvath final : public CFFDrvModel<CVNorvathJoystickDevice> {};
// Shares its base with CFFDrvKRArdwin, so both make the same device class and need only one
// instantiation.
class CFFDrvLegacyWheel final : public CFFDrvModel<CVArdwinWheelDevice> {};
