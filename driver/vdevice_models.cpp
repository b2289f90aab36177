#include "driver/vdevice_models.h"

#include <mmsystem.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "driver/device_id_registry.h"
#include "driver/family_sim_threads.h"
#include "driver/global_data.h"
#include "driver/model_settings.h"
#include "driver/muldiv.h"
#include "driver/native_effects.h"
#include "driver/sim_thread.h"
#include "driver/simulated_effects.h"
#include "driver/tarnic_thread.h"
#include "driver/timer_resolution.h"

namespace {

constexpr DWORD kHighestStrength = 15000;

// Setting indexes of the setting record.
enum SettingIndex : DWORD {
    kOverallStrength = 0,
    kSpringStrength = 1,
    kDamperStrength = 2,
    kCenteringSpring = 3,
    kForceEnabled = 4,
    kPersistentCenteringSpring = 6,
    kAmplitudeBasedForce = 256,
    kAmplitudeBasedForceThreshold = 257,
    kDeltaSpringXAdjust = 258,
    kDeltaSpringYAdjust = 259,
    kDeltaSpringAdjustDown = 260,
    kFlipDeltaSpringToY = 261,
};

bool ServesSetting(DWORD index, bool rumble) {
    switch (index) {
    case kOverallStrength:
    case kSpringStrength:
    case kDamperStrength:
    case kForceEnabled: return true;
    case kCenteringSpring:
    case kPersistentCenteringSpring: return !rumble;
    case kAmplitudeBasedForce:
    case kAmplitudeBasedForceThreshold:
    case kDeltaSpringXAdjust:
    case kDeltaSpringYAdjust:
    case kDeltaSpringAdjustDown:
    case kFlipDeltaSpringToY: return rumble;
    default: return false;
    }
}

// What a device without settings answers.
DWORD DefaultSetting(DWORD index) {
    switch (index) {
    case kOverallStrength:
    case kSpringStrength:
    case kDamperStrength:
    case kCenteringSpring: return 10000;
    case kPersistentCenteringSpring: return 1;
    case kAmplitudeBasedForceThreshold: return 6320;
    default: return 0;
    }
}

DWORD ReadSetting(const CGlobalData& settings, DWORD index) {
    switch (index) {
    case kOverallStrength: return settings.GetOverallStrength();
    case kSpringStrength: return settings.GetSpringStrength();
    case kDamperStrength: return settings.GetDamperStrength();
    case kCenteringSpring: return settings.GetCenteringSpring();
    case kForceEnabled: return settings.GetForceEnabled();
    case kPersistentCenteringSpring: return settings.GetPersistentCenteringSpring();
    case kAmplitudeBasedForce: return settings.GetAmplitudeBasedForce();
    case kAmplitudeBasedForceThreshold: return settings.GetAmplitudeBasedForceThreshold();
    case kDeltaSpringXAdjust: return settings.GetDeltaSpringXAdjust();
    case kDeltaSpringYAdjust: return settings.GetDeltaSpringYAdjust();
    case kDeltaSpringAdjustDown: return settings.GetDeltaSpringAdjustDown();
    case kFlipDeltaSpringToY: return settings.GetFlipDeltaSpringToY();
    default: return 0;
    }
}

// The value becomes one that LoadRegistry reads; whether StoreRegistry writes
// it stays as it was.
constexpr std::uint8_t kKeepStore = 0;
constexpr std::uint8_t kLoad = 1;

void WriteSetting(CGlobalData& settings, DWORD index, DWORD value) {
    switch (index) {
    case kOverallStrength: settings.SetOverallStrength(value, kKeepStore, kLoad); break;
    case kSpringStrength: settings.SetSpringStrength(value, kKeepStore, kLoad); break;
    case kDamperStrength: settings.SetDamperStrength(value, kKeepStore, kLoad); break;
    case kCenteringSpring: settings.SetCenteringSpring(value, kKeepStore, kLoad); break;
    case kForceEnabled: settings.SetForceEnabled(value, kKeepStore, kLoad); break;
    case kPersistentCenteringSpring:
        settings.SetPersistentCenteringSpring(value, kKeepStore, kLoad);
        break;
    case kAmplitudeBasedForce: settings.SetAmplitudeBasedForce(value, kKeepStore, kLoad); break;
    case kAmplitudeBasedForceThreshold:
        settings.SetAmplitudeBasedForceThreshold(value, kKeepStore, kLoad);
        break;
    case kDeltaSpringXAdjust:
        settings.SetDeltaSpringXAdjust(static_cast<std::uint8_t>(value & 0xFF), kKeepStore, kLoad);
        break;
    case kDeltaSpringYAdjust:
        settings.SetDeltaSpringYAdjust(static_cast<std::uint8_t>(value & 0xFF), kKeepStore, kLoad);
        break;
    case kDeltaSpringAdjustDown: settings.SetDeltaSpringAdjustDown(value, kKeepStore, kLoad); break;
    case kFlipDeltaSpringToY: settings.SetFlipDeltaSpringToY(value, kKeepStore, kLoad); break;
    default: break;
    }
}

template <class Thread>
CSimThread* MakeThread(CVDevice* device) {
    return new (std::nothrow) Thread(device);
}

// The effects that read the simulation thread: the conditions of every family
// but the flight system.
bool TakesSimThread(CEffect* effect) {
    return dynamic_cast<CNativeEffect*>(effect) || dynamic_cast<CSimulatedSpringEffect*>(effect) ||
           dynamic_cast<CSimulatedDamperEffect*>(effect) ||
           dynamic_cast<CRumbleSpringEffect*>(effect) || dynamic_cast<CRumbleDamperEffect*>(effect);
}

const std::int32_t* AsGainSource(std::uint32_t* value) {
    // The block's gains are 32-bit values in 0..22500, the same bits either way.
    return reinterpret_cast<const std::int32_t*>(value);
}

// The constant, ramp, periodic and custom effects, which every family computes
// on the host; null for a condition or an unknown type.
CEffect* NewHostEffect(DWORD typeId) {
    switch (typeId) {
    case 0: return new (std::nothrow) CConstantEffect;
    case 1: return new (std::nothrow) CRampEffect;
    case 2: return new (std::nothrow) CSquareEffect;
    case 3: return new (std::nothrow) CSineEffect;
    case 4: return new (std::nothrow) CTriangleEffect;
    case 5: return new (std::nothrow) CSawUpEffect;
    case 6: return new (std::nothrow) CSawDownEffect;
    case 256: return new (std::nothrow) CCustomEffect;
    default: return nullptr;
    }
}

constexpr DWORD kSpringType = 7;

bool IsConditionType(DWORD typeId) {
    return typeId >= 7 && typeId <= 10;
}

// The open and close reports of the wheels that have them: byte 2 is 0x03 on
// open and 0x01 on close.
constexpr BYTE kOpenReport = 0x03;
constexpr BYTE kCloseReport = 0x01;

void WriteModelReport(CSimThread* thread, WORD outputLength, BYTE kind) {
    if (!thread) return;
    std::vector<BYTE> report(std::max<DWORD>(thread->ReportBufferSize(), outputLength + 1u), 0);
    report[1] = 0x09;
    report[2] = kind;
    thread->WriteReport(report.data(), outputLength);
}

} // namespace

// ---- what the families share

HRESULT CVDevice::OpenFamily(DWORD externalId, SimThreadFactory makeThread) {
    std::lock_guard<std::recursive_mutex> open(openLock_);
    // A second open replaces the running thread; the joystick is opened again.
    if (simThread_) CloseFamily();
    HRESULT hr;
    {
        CVDeviceLock lock(*this);
        hr = input_ ? input_->OpenDevice(static_cast<WORD>(externalId)) : E_OUTOFMEMORY;
    }
    if (hr != S_OK) return hr;

    // A thread that cannot be made leaves the device open and silent.
    CSimThread* thread = nullptr;
    try {
        thread = makeThread(this);
    } catch (...) {
        thread = nullptr;
    }
    if (!thread) return hr;
    BeforeThreadStart(thread);
    {
        CVDeviceLock lock(*this);
        simThread_ = thread;
        // Effects made while the device was closed, and the native effects of
        // a device opened again, play on the new thread; a native effect
        // forgets what it sent, so the new device gets its slot commands.
        for (CEffect* effect : effects_)
            if (effect && TakesSimThread(effect)) effect->SetSimThread(thread);
    }
    thread->Start();
    return hr;
}

void CVDevice::CloseFamily() {
    std::lock_guard<std::recursive_mutex> open(openLock_);
    CSimThread* thread = nullptr;
    {
        CVDeviceLock lock(*this);
        thread = simThread_;
        simThread_ = nullptr;
        // No effect may keep a thread that is about to go.
        if (thread)
            for (CEffect* effect : effects_)
                if (effect && effect->GetSimThread() == thread) effect->SetSimThread(nullptr);
    }
    // The thread's last tick takes the mutex: it is stopped outside it.
    if (thread) {
        thread->Stop();
        delete thread;
    }
}

HRESULT CVDevice::GetFamilySetting(SettingRecord* record, bool rumble) {
    if (!record) return E_POINTER;
    if (!ServesSetting(record->index, rumble)) return E_INVALIDARG;
    record->value =
        settings_ ? ReadSetting(*settings_, record->index) : DefaultSetting(record->index);
    return S_OK;
}

HRESULT CVDevice::SetFamilySetting(SettingRecord* record, bool rumble) {
    TimerResolutionGuard guard;
    guard.Begin();
    const DWORD stamp = timeGetTime();
    if (!record) return E_POINTER;
    const DWORD index = record->index;
    if (!ServesSetting(index, rumble)) return E_INVALIDARG;
    if (index <= kCenteringSpring && record->value > kHighestStrength) return E_INVALIDARG;
    if (!settings_) return S_OK;
    WriteSetting(*settings_, index, record->value);
    if (index <= kDamperStrength) settings_->RecomputeGains();
    if (record->flag) settings_->StoreRegistry();
    settings_->SetChangeStamp(stamp);
    return S_OK;
}

HRESULT CVDevice::ApplyFamilySettings(bool centering) {
    // On the simulation thread, while a Close may be taking the thread away.
    CVDeviceLock lock(*this);
    if (!simThread_ || !settings_) return S_OK;
    if (centering) SetCenteringSpring(settings_->GetCenteringSpring());
    appliedStamp_ = settings_->GetChangeStamp();
    return S_OK;
}

HRESULT CVDevice::FamilyStateChanged(bool centering) {
    CVDeviceLock lock(*this);
    if (!simThread_) return S_OK;
    if (centering && settings_) SetCenteringSpring(settings_->GetCenteringSpring());
    if (GetState() & DIGFFS_PAUSED)
        simThread_->Pause();
    else
        simThread_->Resume();
    return S_OK;
}

HRESULT CVDevice::QueueCenteringSpring(DWORD strength, BYTE type, bool swapFiveAndSix,
                                       BYTE enableCommand) {
    CVDeviceLock lock(*this);
    if (!simThread_) return E_HANDLE;
    if (!settings_) return S_OK;
    BYTE minK = 0, defaultK = 0, maxK = 0, minClip = 0, defaultClip = 0, maxClip = 0;
    settings_->GetCenteringSpringLimits(&minK, &defaultK, &maxK, &minClip, &defaultClip, &maxClip);
    BYTE k = 0, clip = 0;
    ComputeCenteringSpring(strength, &k, &clip, minK, defaultK, maxK, minClip, defaultClip,
                           maxClip);
    if (swapFiveAndSix && (k == 5 || k == 6)) k = static_cast<BYTE>(11 - k);
    const BYTE spring[7] = {0xFE, type, k, k, clip, 0x00, 0x00};
    simThread_->QueueReport(spring, sizeof(spring));

    const DWORD state = GetState();
    const bool persistent = settings_->GetPersistentCenteringSpring() != 0;
    BYTE command[64] = {};
    if ((state & DIGFFS_ACTUATORSOFF) || ((state & DIGFFS_ACTUATORSON) && persistent)) {
        command[0] = enableCommand;
        simThread_->QueueReport(command, sizeof(command));
        settings_->SetCenteringSpringState(clip, kKeepStore, kLoad);
    }
    if ((state & DIGFFS_ACTUATORSON) && !persistent) {
        command[0] = 0xF5;
        simThread_->QueueReport(command, sizeof(command));
        settings_->SetCenteringSpringState(0, kKeepStore, kLoad);
    }
    return S_OK;
}

// ---- joystick family

CVJoystickDevice::~CVJoystickDevice() {
    CloseFamily();
}

HRESULT CVJoystickDevice::SetSetting(SettingRecord* record) {
    return SetFamilySetting(record, false);
}

HRESULT CVJoystickDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, false);
}

HRESULT CVJoystickDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CJoystickSimThread>);
}

HRESULT CVJoystickDevice::Close() {
    CloseFamily();
    return S_OK;
}

HRESULT CVJoystickDevice::ApplySettings() {
    return ApplyFamilySettings(true);
}

HRESULT CVJoystickDevice::OnStateChanged() {
    return FamilyStateChanged(true);
}

DWORD CVJoystickDevice::GetCenteringSpringState() {
    return settings_ ? settings_->GetCenteringSpringState() : 100;
}

HRESULT CVLowResJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                               DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVLowResJoystickDevice::SetCenteringSpring(DWORD strength) {
    return QueueCenteringSpring(strength, 0x03, true, 0xF4);
}

HRESULT CVHiResJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                              DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVHiResJoystickDevice::SetCenteringSpring(DWORD strength) {
    return QueueCenteringSpring(strength, 0x0D, false, 0xF4);
}

// ---- wheel family

CVWheelDevice::~CVWheelDevice() {
    CloseFamily();
}

HRESULT CVWheelDevice::SetSetting(SettingRecord* record) {
    return SetFamilySetting(record, false);
}

HRESULT CVWheelDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, false);
}

HRESULT CVWheelDevice::Init(DWORD externalId) {
    return WheelInit(externalId);
}

HRESULT CVWheelDevice::Close() {
    return WheelClose();
}

HRESULT CVWheelDevice::WheelInit(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CWheelSimThread>);
}

HRESULT CVWheelDevice::WheelClose() {
    CloseFamily();
    return S_OK;
}

HRESULT CVWheelDevice::ApplySettings() {
    return ApplyFamilySettings(true);
}

HRESULT CVWheelDevice::OnStateChanged() {
    return FamilyStateChanged(true);
}

HRESULT CVLowResWheelDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                            DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVLowResWheelDevice::SetCenteringSpring(DWORD strength) {
    return QueueCenteringSpring(strength, 0x03, true, 0xF4);
}

HRESULT CVHiResWheelDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                           DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVHiResWheelDevice::SetCenteringSpring(DWORD strength) {
    return QueueCenteringSpring(strength, 0x0D, false, 0x14);
}

// ---- the family effects: host effects take the effective gain; the
// conditions take the family's class, gain and thread.

HRESULT CVLowResJoystickDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    const bool spring = typeId == kSpringType;
    CEffect* made = nullptr;
    if (IsConditionType(typeId)) {
        made = spring ? static_cast<CEffect*>(new (std::nothrow) CLowResJoystickSpringEffect)
                      : new (std::nothrow) CLowResJoystickDamperEffect;
        if (made) {
            made->SetSimThread(simThread_);
            made->SetGainSource(
                settings_ ? AsGainSource(spring ? settings_->GetEffectiveSpringGainPointer()
                                                : settings_->GetEffectiveDamperGainPointer())
                          : nullptr);
        }
    } else if ((made = NewHostEffect(typeId))) {
        made->SetGainSource(settings_ ? AsGainSource(settings_->GetEffectiveGainPointer())
                                      : nullptr);
    }
    *effect = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVHiResJoystickDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    const bool spring = typeId == kSpringType;
    CEffect* made = nullptr;
    if (IsConditionType(typeId)) {
        made = spring ? static_cast<CEffect*>(new (std::nothrow) CHiResJoystickSpringEffect)
                      : new (std::nothrow) CHiResJoystickDamperEffect;
        if (made) {
            made->SetSimThread(simThread_);
            made->SetGainSource(
                settings_ ? AsGainSource(spring ? settings_->GetEffectiveSpringGainPointer()
                                                : settings_->GetEffectiveDamperGainPointer())
                          : nullptr);
        }
    } else if ((made = NewHostEffect(typeId))) {
        made->SetGainSource(settings_ ? AsGainSource(settings_->GetEffectiveGainPointer())
                                      : nullptr);
    }
    *effect = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVLowResWheelDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    const bool spring = typeId == kSpringType;
    CEffect* made = nullptr;
    if (IsConditionType(typeId)) {
        // These wheels have no native conditions: the host plays them on the
        // raw strengths.
        made = spring ? static_cast<CEffect*>(new (std::nothrow) CSimulatedSpringEffect)
                      : new (std::nothrow) CSimulatedDamperEffect;
        if (made) {
            made->SetSimThread(simThread_);
            made->SetGainSource(settings_
                                    ? AsGainSource(spring ? settings_->GetSpringStrengthPointer()
                                                          : settings_->GetDamperStrengthPointer())
                                    : nullptr);
        }
    } else if ((made = NewHostEffect(typeId))) {
        made->SetGainSource(settings_ ? AsGainSource(settings_->GetEffectiveGainPointer())
                                      : nullptr);
    }
    *effect = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVHiResWheelDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    const bool spring = typeId == kSpringType;
    CEffect* made = nullptr;
    if (IsConditionType(typeId)) {
        DWORD product = 0;
        if (input_) input_->GetModelId(nullptr, &product);
        // One model plays its dampers on the host.
        const bool simulatedDamper = !spring && product == CVZendrelWheelDevice::kProductId;
        if (spring)
            made = new (std::nothrow) CHiResWheelSpringEffect;
        else if (simulatedDamper)
            made = new (std::nothrow) CSimulatedDamperEffect;
        else
            made = new (std::nothrow) CHiResWheelDamperEffect;
        if (made) {
            made->SetSimThread(simThread_);
            std::uint32_t* gain = nullptr;
            if (settings_)
                gain = spring            ? settings_->GetEffectiveSpringGainPointer()
                       : simulatedDamper ? settings_->GetDamperStrengthPointer()
                                         : settings_->GetEffectiveDamperGainPointer();
            made->SetGainSource(AsGainSource(gain));
        }
    } else if ((made = NewHostEffect(typeId))) {
        made->SetGainSource(settings_ ? AsGainSource(settings_->GetEffectiveGainPointer())
                                      : nullptr);
    }
    *effect = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVRumbleDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    CEffect* made = nullptr;
    if (IsConditionType(typeId)) {
        made =
            typeId == kSpringType
                ? static_cast<CEffect*>(new (std::nothrow) CRumbleSpringEffect(rumbleSpringMode_))
                : new (std::nothrow) CRumbleDamperEffect;
        if (made) made->SetSimThread(simThread_);
    } else {
        made = NewHostEffect(typeId);
    }
    if (made)
        made->SetGainSource(settings_ ? AsGainSource(settings_->GetEffectiveGainPointer())
                                      : nullptr);
    *effect = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVNorvathJoystickDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    const bool spring = typeId == kSpringType;
    CEffect* made = nullptr;
    if (IsConditionType(typeId)) {
        // The tick copies their blocks; they are given no thread.
        made = spring ? static_cast<CEffect*>(new (std::nothrow) CNorvathStyleSpringEffect)
                      : new (std::nothrow) CNorvathStyleDamperEffect;
        if (made)
            made->SetGainSource(
                settings_ ? AsGainSource(spring ? settings_->GetEffectiveSpringGainPointer()
                                                : settings_->GetEffectiveDamperGainPointer())
                          : nullptr);
    } else if ((made = NewHostEffect(typeId))) {
        made->SetGainSource(settings_ ? AsGainSource(settings_->GetEffectiveGainPointer())
                                      : nullptr);
    }
    *effect = made;
    return made ? S_OK : E_OUTOFMEMORY;
}

// ---- flight-system family

CVNorvathStyleJoystickDevice::~CVNorvathStyleJoystickDevice() {
    CloseFlightSystem();
}

HRESULT CVNorvathStyleJoystickDevice::SetSetting(SettingRecord* record) {
    return SetFamilySetting(record, false);
}

HRESULT CVNorvathStyleJoystickDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, false);
}

HRESULT CVNorvathStyleJoystickDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CNorvathSimThread>);
}

HRESULT CVNorvathStyleJoystickDevice::Close() {
    CloseFlightSystem();
    return S_OK;
}

void CVNorvathStyleJoystickDevice::CloseFlightSystem() {
    std::lock_guard<std::recursive_mutex> open(openLock_);
    if (input_) {
        BYTE feature[2] = {0x04, 0x04};
        // Its result is not looked at.
        DriverSys().HidD_SetFeature(GetHidHandle(), feature, sizeof(feature));
    }
    CloseFamily();
}

HRESULT CVNorvathStyleJoystickDevice::ApplySettings() {
    return ApplyFamilySettings(true);
}

HRESULT CVNorvathStyleJoystickDevice::OnStateChanged() {
    return FamilyStateChanged(true);
}

HRESULT CVNorvathJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                                DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVNorvathJoystickDevice::SetCenteringSpring(DWORD strength) {
    CVDeviceLock lock(*this);
    auto* thread = static_cast<CNorvathSimThread*>(simThread_);
    if (!thread) return E_HANDLE;
    const DWORD state = GetState();
    const bool persistent = settings_ && settings_->GetPersistentCenteringSpring() != 0;
    if ((state & DIGFFS_ACTUATORSOFF) || ((state & DIGFFS_ACTUATORSON) && persistent)) {
        const BYTE level =
            static_cast<BYTE>(krff::MulDiv(static_cast<std::int32_t>(strength), 50, 15000));
        thread->WriteCenteringFields(level);
    }
    if ((state & DIGFFS_ACTUATORSON) && !persistent) thread->ClearCenteringFields();
    return S_OK;
}

// ---- rumble family

CVRumbleDevice::~CVRumbleDevice() {
    CloseFamily();
}

HRESULT CVRumbleDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                       DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVRumbleDevice::SetSetting(SettingRecord* record) {
    return SetFamilySetting(record, true);
}

HRESULT CVRumbleDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, true);
}

HRESULT CVRumbleDevice::Close() {
    CloseFamily();
    return S_OK;
}

HRESULT CVRumbleDevice::ApplySettings() {
    return ApplyFamilySettings(false);
}

HRESULT CVRumbleDevice::OnStateChanged() {
    return FamilyStateChanged(false);
}

HRESULT CVToravalRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CToravalRumbleSimThread>);
}

HRESULT CVIlvaneRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CIlvaneRumbleSimThread>);
}

HRESULT CVTolvanRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CTolvanRumbleSimThread>);
}

HRESULT CVWembryRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CWembryRumbleSimThread>);
}

HRESULT CVOmbrelRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<COmbrelRumbleSimThread>);
}

// ---- wheels with open and close reports

template <class Wheel>
void CVOpenCloseReportWheel<Wheel>::BeforeThreadStart(CSimThread* thread) {
    WriteModelReport(thread, this->GetOutputReportLength(), kOpenReport);
}

template <class Wheel>
HRESULT CVOpenCloseReportWheel<Wheel>::Close() {
    std::lock_guard<std::recursive_mutex> open(this->openLock_);
    WriteModelReport(this->simThread_, this->GetOutputReportLength(), kCloseReport);
    return this->WheelClose();
}

template class CVOpenCloseReportWheel<CVLowResWheelDevice>;
template class CVOpenCloseReportWheel<CVHiResWheelDevice>;

// ---- the wheel the library can find

CVArdwinWheelDevice::~CVArdwinWheelDevice() {
    // Waits for a callback that is running for this device; none runs later.
    g_deviceIdRegistry.Remove(input_);
    PostTarnicCommand(TarnicThread::kNoOperation, 0);
}

HRESULT CVArdwinWheelDevice::Init(DWORD externalId) {
    const HRESULT hr = WheelInit(externalId);
    // Not under the open lock: the registry's callbacks take it.
    const DWORD id =
        g_deviceIdRegistry.Register(input_, [this](std::uint32_t joystickId, bool present) {
            OnWheelPresence(joystickId, present);
        });
    registryId_.store(id);
    // The wheel may be there already: the bridge looks for it.
    PostTarnicCommand(TarnicThread::kAttach, id);
    return hr;
}

HRESULT CVArdwinWheelDevice::Close() {
    return WheelClose();
}

void CVArdwinWheelDevice::OnWheelPresence(DWORD joystickId, bool present) {
    // Runs on the library bridge's thread: nothing may escape to it.
    try {
        if (!present) {
            Close();
            return;
        }
        std::lock_guard<std::recursive_mutex> open(openLock_);
        // The family's open, not this model's: the device is registered already.
        if (!simThread_) WheelInit(joystickId);
    } catch (...) {
    }
}

// ---- models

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
