#pragma once

// The custom force API through which configuration clients read and write the
// strengths and switches of one wheel model.

#include <windows.h>

#include <unknwn.h>

#include "driver/vdevice.h"

// {6A4C1E02-7D3B-4F19-8E26-5B9D0C7A3F41}
extern const CLSID CLSID_KRJoyForceAPI;
// {6A4C1E03-7D3B-4F19-8E26-5B9D0C7A3F41}
extern const IID IID_IKRJoyForceAPI;

// kind: 63 or 65, both the wheel model with product id B10F.
MIDL_INTERFACE("6A4C1E03-7D3B-4F19-8E26-5B9D0C7A3F41")
IKRJoyForceAPI : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetSetting(DWORD kind, SettingRecord * record) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSetting(DWORD kind, SettingRecord * record) = 0;
};

// The API object: it keeps nothing but its reference count. Every call works
// on a temporary virtual device of the wheel model, whose construction maps
// the model's shared settings block, so a change reaches every running device
// of the model through the block.
class CKRJoyForceAPI : public IKRJoyForceAPI {
public:
    CKRJoyForceAPI();
    CKRJoyForceAPI(const CKRJoyForceAPI&) = delete;
    CKRJoyForceAPI& operator=(const CKRJoyForceAPI&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // E_NOTIMPL for a kind other than 63 or 65, E_POINTER for a null record,
    // E_OUTOFMEMORY when the temporary device cannot be made; otherwise the
    // wheel family's answer.
    HRESULT STDMETHODCALLTYPE SetSetting(DWORD kind, SettingRecord* record) override;
    HRESULT STDMETHODCALLTYPE GetSetting(DWORD kind, SettingRecord* record) override;

protected:
    virtual ~CKRJoyForceAPI();

private:
    volatile LONG refCount_ = 1;
};
