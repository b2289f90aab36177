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
