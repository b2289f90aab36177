#include "driver/vdevice_models.h"

#include <new>

#include "driver/model_settings.h"

// Every family downloads through the same steps; what differs is the effect
// each makes for a type id.

HRESULT CVLowResJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                               DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVHiResJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                              DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVLowResWheelDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                            DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVHiResWheelDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                           DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVRumbleDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                       DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVNorvathJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                                DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

// A settings object that cannot be made leaves the device on the built-in
// defaults.

CVUstrelJoystickDevice::CVUstrelJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CUstrelGlobalData, kModelId);
}

CVPrellinWheelDevice::CVPrellinWheelDevice() {
    OpenModelSettings(new (std::nothrow) CPrellinGlobalData, kModelId);
}

CVToravalRumbleDevice::CVToravalRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CToravalGlobalData, kModelId);
}

CVDrennickJoystickDevice::CVDrennickJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CDrennickGlobalData, kModelId);
}

CVZendrelWheelDevice::CVZendrelWheelDevice() {
    OpenModelSettings(new (std::nothrow) CZendrelGlobalData, kModelId);
}

CVIlvaneRumbleDevice::CVIlvaneRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CIlvaneGlobalData, kModelId);
}

CVHirselWheelDevice::CVHirselWheelDevice() {
    OpenModelSettings(new (std::nothrow) CHirselGlobalData, kModelId);
}

CVFinnowWheelDevice::CVFinnowWheelDevice() {
    OpenModelSettings(new (std::nothrow) CFinnowGlobalData, kModelId);
}

CVTolvanRumbleDevice::CVTolvanRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CTolvanGlobalData, kModelId);
}

CVWembryRumbleDevice::CVWembryRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CWembryGlobalData, kModelId);
}

CVOmbrelRumbleDevice::CVOmbrelRumbleDevice() {
    OpenModelSettings(new (std::nothrow) COmbrelGlobalData, kModelId);
}

CVMarnowWheelDevice::CVMarnowWheelDevice() {
    OpenModelSettings(new (std::nothrow) CMarnowGlobalData, kModelId);
}

CVQuellarJoystickDevice::CVQuellarJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CQuellarGlobalData, kModelId);
}

CVRestowWheelDevice::CVRestowWheelDevice() {
    OpenModelSettings(new (std::nothrow) CRestowGlobalData, kModelId);
}

CVKavelleWheelDevice::CVKavelleWheelDevice() {
    OpenModelSettings(new (std::nothrow) CKavelleGlobalData, kModelId);
}

CVArdwinWheelDevice::CVArdwinWheelDevice() {
    OpenModelSettings(new (std::nothrow) CArdwinGlobalData, kModelId);
}

CVNorvathJoystickDevice::CVNorvathJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CNorvathGlobalData, kModelId);
}
