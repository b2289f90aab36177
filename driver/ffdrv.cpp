/*
 * Implements the COM effect driver that DirectInput calls, keeping up to sixteen virtual devices
 * in slots indexed by external id. DeviceID fills or empties a slot through ModelDeviceID and
 * DestroySlot; the later effect, gain, command and state calls look the slot up with Device and
 * hand the work to the device found there. An id out of range and an empty slot look alike to
 * those calls: both give E_INVALIDARG. The model template is instantiated here, where the device
 * classes are complete.
 */
#include "driver/ffdrv.h"

#include <new>

#include "driver/com_server.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"

CFFDrv::CFFDrv() {
    IncrementObjectCount();
}

CFFDrv::~CFFDrv() {
    // Devices that DirectInput never ended are closed here before deletion; the server's object
    // count drops only after the last one is gone.
    for (DWORD id = 0; id < kDeviceSlots; ++id)
        DestroySlot(id, true);
    DecrementObjectCount();
}

HRESULT CFFDrv::Initialize() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFFDrv::QueryInterface(REFIID interfaceId, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only IUnknown and the effect-driver interface are answered; out is already null when another
    // id is refused.
    if (!IsEqualIID(interfaceId, IID_IUnknown) &&
        !IsEqualIID(interfaceId, IID_IDirectInputEffectDriver))
        return E_NOINTERFACE;
    *out = static_cast<IDirectInputEffectDriver*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CFFDrv::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE CFFDrv::Release() {
    const LONG remaining = InterlockedDecrement(&refCount_);
    // remaining is a local copy, so the return below reads nothing from the deleted object.
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
}

HRESULT STDMETHODCALLTYPE CFFDrv::DeviceID(DWORD, DWORD, DWORD, DWORD, LPVOID) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFFDrv::GetVersions(LPDIDRIVERVERSIONS versions) {
    if (!versions) return E_POINTER;
    if (versions->dwSize < sizeof(DIDRIVERVERSIONS)) return E_INVALIDARG;
    versions->dwSize = sizeof(DIDRIVERVERSIONS);
    versions->dwFirmwareRevision = 1;
    versions->dwHardwareRevision = 1;
    versions->dwFFDriverVersion = 0x100;
    return S_OK;
}

CVDevice* CFFDrv::Device(DWORD externalId) const {
    // The range check comes before indexing, so callers may pass an id straight from DirectInput:
    // 15 reads the last slot, 16 gives null.
    return externalId < kDeviceSlots ? devices_[externalId] : nullptr;
}

void CFFDrv::DestroySlot(DWORD externalId, bool close) {
    CVDevice* device = devices_[externalId];
    if (!device) return;
    // The slot is emptied before Close and delete run, so Device no longer returns a pointer to a
    // device being torn down.
    devices_[externalId] = nullptr;
    if (close) device->Close();
    delete device;
}

HRESULT CFFDrv::ModelDeviceID(DWORD externalId, DWORD begin, CVDevice* (*makeDevice)()) {
    if (externalId >= kDeviceSlots) return E_INVALIDARG;
    // Zero means end: ending a slot that is already empty still gives S_OK, since DestroySlot
    // returns early on null.
    if (!begin) {
        DestroySlot(externalId, true);
        return S_OK;
    }
    // A replaced device goes without Close: its destructor stops what runs.
    DestroySlot(externalId, false);
    // No exception may leave a COM call; a device that cannot be made leaves
    // the slot empty.
    try {
        // If makeDevice throws, the assignment does not happen and the slot keeps the null that
        // DestroySlot left.
        devices_[externalId] = makeDevice();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    if (!devices_[externalId]) return E_OUTOFMEMORY;
    // A device whose joystick did not open stays, closed, and answers the
    // forwarded calls from its own state.
    try {
        devices_[externalId]->Init(externalId);
    } catch (...) {
    }
    return S_OK;
}

template <class Model>
HRESULT STDMETHODCALLTYPE CFFDrvModel<Model>::DeviceID(DWORD, DWORD externalId, DWORD begin, DWORD,
                                                       LPVOID) {
    // A captureless lambda converts to the plain function pointer ModelDeviceID takes, which keeps
    // the slot handling out of the template.
    return ModelDeviceID(externalId, begin, []() -> CVDevice* { return new Model; });
}

// The header declares these extern, so each model listed there needs its line here, or its driver
// class would not link.
template class CFFDrvModel<CVUstrelJoystickDevice>;
template class CFFDrvModel<CVPrellinWheelDevice>;
template class CFFDrvModel<CVToravalRumbleDevice>;
template class CFFDrvModel<CVDrennickJoystickDevice>;
template class CFFDrvModel<CVZendrelWheelDevice>;
template class CFFDrvModel<CVIlvaneRumbleDevice>;
template class CFFDrvModel<CVHirselWheelDevice>;
template class CFFDrvModel<CVFinnowWheelDevice>;
template class CFFDrvModel<CVTolvanRumbleDevice>;
template class CFFDrvModel<CVWembryRumbleDevice>;
template class CFFDrvModel<CVOmbrelRumbleDevice>;
template class CFFDrvModel<CVMarnowWheelDevice>;
template class CFFDrvModel<CVQuellarJoystickDevice>;
template class CFFDrvModel<CVRestowWheelDevice>;
template class CFFDrvModel<CVKavelleWheelDevice>;
template class CFFDrvModel<CVArdwinWheelDevice>;
template class CFFDrvModel<CVNorvathJoystickDevice>;

// ---- calls forwarded to the addressed virtual device

HRESULT STDMETHODCALLTYPE CFFDrv::Escape(DWORD externalId, DWORD effect, LPDIEFFESCAPE escape) {
    // Device is asked once and its result kept, so the null test and the call use the same
    // pointer; the forwarding methods below follow this pattern.
    CVDevice* device = Device(externalId);
    return device ? device->Escape(effect, escape) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::SetGain(DWORD externalId, DWORD gain) {
    CVDevice* device = Device(externalId);
    return device ? device->SetGain(gain) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::SendForceFeedbackCommand(DWORD externalId, DWORD command) {
    CVDevice* device = Device(externalId);
    return device ? device->SendForceFeedbackCommand(command) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::GetForceFeedbackState(DWORD externalId, LPDIDEVICESTATE state) {
    CVDevice* device = Device(externalId);
    return device ? device->GetForceFeedbackState(state) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::DownloadEffect(DWORD externalId, DWORD effectType, LPDWORD effect,
                                                 LPCDIEFFECT parameters, DWORD flags) {
    CVDevice* device = Device(externalId);
    return device ? device->DownloadEffect(effectType, effect, parameters, flags) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::DestroyEffect(DWORD externalId, DWORD effect) {
    CVDevice* device = Device(externalId);
    return device ? device->DestroyEffect(effect) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::StartEffect(DWORD externalId, DWORD effect, DWORD mode,
                                              DWORD count) {
    CVDevice* device = Device(externalId);
    return device ? device->StartEffect(effect, mode, count) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::StopEffect(DWORD externalId, DWORD effect) {
    CVDevice* device = Device(externalId);
    return device ? device->StopEffect(effect) : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CFFDrv::GetEffectStatus(DWORD externalId, DWORD effect, LPDWORD status) {
    CVDevice* device = Device(externalId);
    return device ? device->GetEffectStatus(effect, status) : E_INVALIDARG;
}
