/*
 * Serves settings calls over COM by passing each one to a wheel device that lives only for that
 * call. SetSetting and GetSetting check the kind and the record, then give WithTemporaryWheel a
 * lambda that runs the device's own method; the object itself carries no settings between calls.
 */
#include "driver/force_api.h"

#include "driver/com_server.h"
#include "driver/vdevice_models.h"

#include <memory>
#include <new>

namespace {

constexpr DWORD kWheelKindA = 63;
constexpr DWORD kWheelKindB = 65;

bool IsWheelKind(DWORD kind) {
    return kind == kWheelKindA || kind == kWheelKindB;
}

// Runs one settings operation on a temporary wheel device; no exception
// leaves through the COM boundary.
template <class Operation>
HRESULT WithTemporaryWheel(Operation operation) {
    // The nothrow new covers only the device's own memory; its constructor may still throw, which
    // the handlers turn into a result code.
    try {
        std::unique_ptr<CVArdwinWheelDevice> device(new (std::nothrow) CVArdwinWheelDevice);
        if (!device) return E_OUTOFMEMORY;
        // The result is taken before unique_ptr destroys the device.
        return operation(*device);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace

CKRJoyForceAPI::CKRJoyForceAPI() {
    IncrementObjectCount();
}

CKRJoyForceAPI::~CKRJoyForceAPI() {
    DecrementObjectCount();
}

HRESULT STDMETHODCALLTYPE CKRJoyForceAPI::QueryInterface(REFIID interfaceId, void** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, IID_IKRJoyForceAPI)) {
        *out = static_cast<IKRJoyForceAPI*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CKRJoyForceAPI::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE CKRJoyForceAPI::Release() {
    const LONG remaining = InterlockedDecrement(&refCount_);
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
}

HRESULT STDMETHODCALLTYPE CKRJoyForceAPI::SetSetting(DWORD kind, SettingRecord* record) {
    // The kind is tested first, so an unsupported kind with a null record gives E_NOTIMPL, not
    // E_POINTER.
    if (!IsWheelKind(kind)) return E_NOTIMPL;
    if (!record) return E_POINTER;
    return WithTemporaryWheel([record](CVDevice& device) { return device.SetSetting(record); });
}

HRESULT STDMETHODCALLTYPE CKRJoyForceAPI::GetSetting(DWORD kind, SettingRecord* record) {
    if (!IsWheelKind(kind)) return E_NOTIMPL;
    if (!record) return E_POINTER;
    return WithTemporaryWheel([record](CVDevice& device) { return device.GetSetting(record); });
}
