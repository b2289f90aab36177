/*
 * Opens a device with its simulation thread and closes it again, passes setting records to and
 * from the settings object, queues the centering spring reports and builds effects. Open and close
 * run one at a time under openLock_, while CVDeviceLock guards simThread_ and the effect list
 * against other threads; where both are held, openLock_ is taken first. simThread_ is null while
 * the device is closed or when no thread could be made, so the methods that send or pause test it
 * under the lock. Device classes supply the differences as arguments: a thread factory, report
 * bytes, condition classes and a flag for rumble devices.
 */
#include "driver/vdevice.h"

#include <mmsystem.h>

#include <mutex>
#include <new>

#include "driver/global_data.h"
#include "driver/sim_thread.h"
#include "driver/simulated_effects.h"
#include "driver/timer_resolution.h"

namespace {

// Setting indexes of the setting record.
enum SettingIndex : DWORD {
    // The order of the first four counts: SetFamilySetting range-checks indexes up to
    // kCenteringSpring as strengths and recomputes the gains for those up to kDamperStrength.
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

// Gate for both setting calls, so their later switches see served indexes only. Index 3 is served
// with rumble false and refused with it true, 257 the other way round, and 5 is refused for both.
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
    // Reached for served indexes only; those without a case of their own answer 0.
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

// Checks no ranges itself: SetFamilySetting has refused strengths above kMaxStrength before it
// calls.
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
        // The delta spring adjustments are bytes, so just the low eight bits are kept: 300 (0x12C)
        // is stored as 44 (0x2C).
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

// Null stays null, which is what CreateFamilyEffect passes when there are no settings.
const std::int32_t* AsGainSource(std::uint32_t* value) {
    // The block's gains are 32-bit values in 0..22500, the same bits either way.
    return reinterpret_cast<const std::int32_t*>(value);
}

// The constant, ramp, periodic and custom effects, which every family computes
// on the host; null for a condition or an unknown type.
CEffect* NewHostEffect(DWORD typeId) {
    // A failed allocation gives null as well. CreateFamilyEffect has sorted out unknown types and
    // conditions before it calls, so there null means out of memory.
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

// Of these, CreateFamilyEffect gives type 7 the spring class, while 8, 9 and 10 share the other
// condition class.
bool IsConditionType(DWORD typeId) {
    return typeId >= 7 && typeId <= 10;
}

} // namespace

// Returns S_OK as soon as the joystick is open, even when no thread could be made;
// QueueCenteringSpring then answers E_HANDLE.
HRESULT CVDevice::OpenFamily(DWORD externalId, SimThreadFactory makeThread,
                             const GUID* containerId) {
    // Held for the whole open. It is recursive because CloseFamily below, and callers that already
    // hold it, take it again.
    std::lock_guard<std::recursive_mutex> open(openLock_);
    // A second open replaces the running thread; the joystick is opened again.
    if (simThread_) CloseFamily();
    // The answer when there is no input object to open.
    HRESULT hr = E_OUTOFMEMORY;
    {
        CVDeviceLock lock(*this);
        // Just the low 16 bits of the id are used: 0x10002 opens joystick 2.
        const WORD joystickId = static_cast<WORD>(externalId);
        if (input_)
            hr = containerId ? input_->OpenDeviceInContainer(joystickId, *containerId)
                             : input_->OpenDevice(joystickId);
    }
    // Any code but S_OK ends the open here, other success codes included, and no thread is made.
    if (hr != S_OK) return hr;

    // A thread that cannot be made leaves the device open and silent.
    CSimThread* thread = nullptr;
    // The factories allocate without throwing, but a thread's constructor may still throw.
    try {
        thread = makeThread(this);
    } catch (...) {
        thread = nullptr;
    }
    if (!thread) return hr;
    // The hook gets a thread that is neither started nor visible in simThread_, so a report it
    // writes goes out before the thread runs.
    BeforeThreadStart(thread);
    // Published, paused as the device state says and started in one step, so
    // a pause or continue on another thread comes wholly before or after it.
    // The thread takes the mutex only in its steps, which wait for it.
    CVDeviceLock lock(*this);
    simThread_ = thread;
    // Effects made while the device was closed, and the native effects of
    // a device opened again, play on the new thread; a native effect
    // forgets what it sent, so the new device gets its slot commands.
    for (CEffect* effect : effects_)
        if (effect && effect->PlaysOnSimThread()) effect->SetSimThread(thread);
    if (GetState() & DIGFFS_PAUSED) thread->Pause();
    thread->Start();
    return hr;
}

// May be called again on a closed device: the second call finds no thread and does nothing. A
// caller must not hold the device mutex, for the reason given at the stop below.
void CVDevice::CloseFamily() {
    std::lock_guard<std::recursive_mutex> open(openLock_);
    CSimThread* thread = nullptr;
    {
        // The pointer is cleared and the effects are detached in one locked step, so other methods
        // see either a usable thread or none.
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
        // openLock_ is still held here, so no new thread can be opened until the old one is
        // stopped and deleted.
        thread->Stop();
        delete thread;
    }
}

// On an error the record is left as it was.
HRESULT CVDevice::GetFamilySetting(SettingRecord* record, bool rumble) {
    if (!record) return E_POINTER;
    if (!ServesSetting(record->index, rumble)) return E_INVALIDARG;
    record->value =
        settings_ ? ReadSetting(*settings_, record->index) : DefaultSetting(record->index);
    return S_OK;
}

HRESULT CVDevice::SetFamilySetting(SettingRecord* record, bool rumble) {
    // Begun before the clock is read, since the precision of timeGetTime depends on the timer
    // resolution in force.
    TimerResolutionGuard guard;
    guard.Begin();
    const DWORD stamp = timeGetTime();
    if (!record) return E_POINTER;
    const DWORD index = record->index;
    if (!ServesSetting(index, rumble)) return E_INVALIDARG;
    // Covers indexes 0 to 3; values of the other settings pass without a range check.
    if (index <= kCenteringSpring && record->value > kMaxStrength) return E_INVALIDARG;
    // Without settings a valid write is accepted and dropped, and a later read still answers the
    // default.
    if (!settings_) return S_OK;
    WriteSetting(*settings_, index, record->value);
    // Overall, spring and damper strength feed the gains whose addresses the effects hold; the
    // centering spring does not.
    if (index <= kDamperStrength) settings_->RecomputeGains();
    if (record->flag) settings_->StoreRegistry();
    // Stamped last, with value and gains in place; ApplyFamilySettings copies the stamp into
    // appliedStamp_.
    settings_->SetChangeStamp(stamp);
    return S_OK;
}

HRESULT CVDevice::ApplyFamilySettings(bool centering) {
    // On the simulation thread, while a Close may be taking the thread away.
    CVDeviceLock lock(*this);
    // appliedStamp_ stays unchanged here, so the settings do not count as applied while there is
    // no thread.
    if (!simThread_ || !settings_) return S_OK;
    if (centering) SetCenteringSpring(settings_->GetCenteringSpring());
    appliedStamp_ = settings_->GetChangeStamp();
    return S_OK;
}

HRESULT CVDevice::FamilyStateChanged(bool centering) {
    CVDeviceLock lock(*this);
    if (!simThread_) return S_OK;
    // Sent again because the actuator bits of the state decide which command follows the spring
    // report.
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
    // 11 - k swaps the two: 5 becomes 6 and 6 becomes 5, while other values pass unchanged.
    if (swapFiveAndSix && (k == 5 || k == 6)) k = static_cast<BYTE>(11 - k);
    // The same k goes in twice, followed by the clip value.
    const BYTE spring[7] = {0xFE, type, k, k, clip, 0x00, 0x00};
    simThread_->QueueReport(spring, sizeof(spring));

    const DWORD state = GetState();
    const bool persistent = settings_->GetPersistentCenteringSpring() != 0;
    BYTE command[64] = {};
    // With actuators off, or on with a persistent spring, the enable command follows and the clip
    // is remembered as the spring state. With actuators on and no persistent spring, 0xF5 follows
    // and the state becomes 0. With neither flag set, the spring report goes out alone.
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

// On failure *effect is null, so a caller can test either the result or the pointer.
HRESULT CVDevice::CreateFamilyEffect(DWORD typeId, CEffect** effect,
                                     const ConditionClasses& conditions) {
    *effect = nullptr;
    // Refused before anything is made, so a null effect further down can be reported as out of
    // memory.
    if (!IsKnownEffectType(typeId)) return E_INVALIDARG;
    CEffect* made = nullptr;
    std::uint32_t* gain = nullptr;
    if (IsConditionType(typeId)) {
        // A condition class without a gain getter falls back to the overall effective gain, like
        // the host effects.
        const ConditionClass& condition =
            typeId == kSpringType ? conditions.spring : conditions.other;
        made = condition.make(*this);
        if (settings_)
            gain = condition.gain ? (settings_->*condition.gain)()
                                  : settings_->GetEffectiveGainPointer();
    } else {
        made = NewHostEffect(typeId);
        if (settings_) gain = settings_->GetEffectiveGainPointer();
    }
    if (!made) return E_OUTOFMEMORY;
    // The thread may be null while the device is closed; OpenFamily hands the new one to the
    // effects in the list.
    if (made->PlaysOnSimThread()) made->SetSimThread(simThread_);
    // The effect gets the address of the gain, not its value, so that address must stay good for
    // as long as the effect uses it.
    made->SetGainSource(AsGainSource(gain));
    *effect = made;
    return S_OK;
}
