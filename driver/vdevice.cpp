/*
 * Keeps a table of 64 effect slots and a device-state word, and carries out the effect calls on
 * them. A download fills a free slot with what the virtual CreateEffect makes and hands back a
 * handle, by which later calls find the effect. The mutex guards the table, and a command that
 * changes the state ends in OnStateChanged, the hook for derived classes. The remaining methods
 * mostly answer from the input and settings objects, with fixed fallbacks while those are null.
 */
#include "driver/vdevice.h"

#include <mmsystem.h>

#include <algorithm>
#include <new>

#include "driver/com_server.h"
#include "driver/global_data.h"
#include "driver/muldiv.h"
#include "driver/timer_resolution.h"

namespace {

// The custom force, after the constant, ramp, periodic and condition types.
constexpr DWORD kCustomForceType = 256;
constexpr DWORD kLastStandardType = 10;

// Two straight lines that meet at the default strength. With limits 0, 100 and 200, strength 5000
// of 10000 gives 50, and 12500 lies halfway from 10000 to 15000 and gives 150.
BYTE ScaleCenteringLimit(DWORD strength, BYTE minimum, BYTE fallback, BYTE maximum) {
    if (strength == kDefaultStrength) return fallback;
    if (strength < kDefaultStrength) {
        std::int32_t value =
            krff::MulDiv(static_cast<std::int32_t>(strength), fallback - minimum, kDefaultStrength);
        value = std::min<std::int32_t>(value, fallback);
        if (value < minimum) value = minimum;
        return static_cast<BYTE>(value);
    }
    // Above the highest strength the result is the maximum either way.
    const DWORD above = std::min<DWORD>(strength, kMaxStrength) - kDefaultStrength;
    std::int32_t value =
        fallback + krff::MulDiv(static_cast<std::int32_t>(above), maximum - fallback,
                                kMaxStrength - kDefaultStrength);
    // std::clamp needs its upper bound no lower than its lower one, so a maximum below the
    // fallback yields the fallback.
    value = std::clamp<std::int32_t>(value, fallback, std::max(fallback, maximum));
    return static_cast<BYTE>(value);
}

} // namespace

CVDevice::CVDevice() {
    input_ = new CInput(g_moduleHandle);
    mutex_ = CreateMutexW(nullptr, FALSE, nullptr);
    // A device without its lock would let the simulation and DirectInput's
    // threads change the effect table at once.
    if (!mutex_) {
        // The destructor does not run for a constructor that throws, so the input object is freed
        // by hand; the object count has not been raised yet either.
        delete input_;
        throw std::bad_alloc();
    }
    IncrementObjectCount();
}

CVDevice::~CVDevice() {
    Lock();
    delete input_;
    // From here on the accessors give their fallbacks instead of reaching a deleted input object
    // while the effects are destroyed.
    input_ = nullptr;
    DestroyAllEffects(false);
    Unlock();
    if (mutex_) CloseHandle(mutex_);
    // Deleted after the effects, whose gain source may lie in the settings.
    delete settings_;
    // Comes last because a count of 0 can set off the teardown of the library bridge.
    DecrementObjectCount();
}

void CVDevice::Lock() {
    // An abandoned mutex is owned all the same.
    WaitForSingleObject(mutex_, INFINITE);
}

void CVDevice::Unlock() {
    ReleaseMutex(mutex_);
}

// Handle 1 is slot 0 and handle 64 is slot 63; 0 and anything above 64 give null. The caller holds
// the mutex for as long as it uses the effect.
CEffect* CVDevice::SlotOf(DWORD handle) const {
    return handle >= 1 && handle <= kEffectSlots ? effects_[handle - 1] : nullptr;
}

void CVDevice::DestroyAllEffects(bool stop) {
    // The loop variable is a reference, so clearing it empties the slot itself and no deleted
    // effect stays reachable.
    for (CEffect*& effect : effects_) {
        if (!effect) continue;
        if (stop) effect->Stop();
        delete effect;
        effect = nullptr;
    }
}

bool CVDevice::ForceDisabled() {
    // A device without settings counts as having force on.
    return settings_ && settings_->GetForceEnabled() == 0;
}

bool CVDevice::IsKnownEffectType(DWORD typeId) {
    return typeId <= kLastStandardType || typeId == kCustomForceType;
}

// The base makes no effect: type 7 gives DIERR_UNSUPPORTED, type 11 E_INVALIDARG.
HRESULT CVDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    *effect = nullptr;
    return IsKnownEffectType(typeId) ? DIERR_UNSUPPORTED : E_INVALIDARG;
}

HRESULT CVDevice::DownloadEffect(DWORD, DWORD*, const DIEFFECT*, DWORD) {
    return E_NOTIMPL;
}

HRESULT CVDevice::DownloadFamilyEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                       DWORD flags) {
    // Success without an effect: the caller's handle is left as it was, so a 0 stays 0 and a later
    // download can still create the effect.
    if (ForceDisabled()) return S_OK;
    if (flags & DIEP_NODOWNLOAD) return S_OK;
    if (!handle) return E_POINTER;
    // A download resumes a paused device, but the actuators go on only when it also asks for a
    // start. The state is atomic and the command takes the mutex itself, so no lock is needed yet.
    if (GetState() & DIGFFS_PAUSED) SendForceFeedbackCommand(DISFFC_CONTINUE);
    if ((flags & DIEP_START) && (GetState() & DIGFFS_ACTUATORSOFF))
        SendForceFeedbackCommand(DISFFC_SETACTUATORSON);

    CVDeviceLock lock(*this);
    if (*handle != 0) {
        CEffect* effect = SlotOf(*handle);
        // A non-zero handle updates its effect in place. One whose slot is empty, as after
        // DISFFC_RESET, succeeds and creates nothing.
        return effect ? effect->SetParameters(flags, params) : S_OK;
    }

    // The mutex is held from the search until the slot is filled, so no other download can take
    // the same slot.
    const DWORD slot = FindFreeEffectSlot();
    if (slot == kNoFreeSlot) return DIERR_DEVICEFULL;
    CEffect* effect = nullptr;
    HRESULT hr = CreateEffect(typeId, &effect);
    if (FAILED(hr)) {
        delete effect;
        return hr;
    }
    // Success with a null effect means that the allocation failed, as the nothrow New helper
    // reports it.
    if (!effect) return E_OUTOFMEMORY;
    effects_[slot] = effect;
    hr = effect->SetParameters(flags, params);
    if (FAILED(hr)) {
        // DirectInput keeps no handle for an effect that failed, so nothing
        // could ever free its slot.
        effects_[slot] = nullptr;
        effect->Stop();
        delete effect;
        return hr;
    }
    *handle = slot + 1;
    return S_OK;
}

HRESULT CVDevice::DestroyEffect(DWORD handle) {
    // Not gated by the force switch: an effect destroyed while force is off
    // must not come back when it goes on again.
    CVDeviceLock lock(*this);
    if (CEffect* effect = SlotOf(handle)) {
        effect->Stop();
        delete effect;
        effects_[handle - 1] = nullptr;
    }
    return S_OK;
}

HRESULT CVDevice::GetEffectStatus(DWORD handle, DWORD* status) {
    if (!status) return E_POINTER;
    // While force is off every handle reads as not playing, even one that names no effect.
    if (ForceDisabled()) {
        *status = 0;
        return S_OK;
    }
    CVDeviceLock lock(*this);
    CEffect* effect = SlotOf(handle);
    if (!effect) return E_INVALIDARG;
    *status = effect->IsPlaying() ? DIEGES_PLAYING : 0;
    return S_OK;
}

HRESULT CVDevice::StartEffect(DWORD handle, DWORD mode, DWORD count) {
    if (ForceDisabled()) return S_OK;
    if (GetState() & DIGFFS_PAUSED) SendForceFeedbackCommand(DISFFC_CONTINUE);
    if (GetState() & DIGFFS_ACTUATORSOFF) SendForceFeedbackCommand(DISFFC_SETACTUATORSON);
    CVDeviceLock lock(*this);
    CEffect* effect = SlotOf(handle);
    return effect ? effect->Start(mode, count) : E_INVALIDARG;
}

HRESULT CVDevice::StopEffect(DWORD handle) {
    // Not gated, like DestroyEffect: a stop asked for while force is off
    // holds when it goes on again.
    CVDeviceLock lock(*this);
    CEffect* effect = SlotOf(handle);
    return effect ? effect->Stop() : E_INVALIDARG;
}

HRESULT CVDevice::GetForceFeedbackState(DIDEVICESTATE* state) {
    // Both paths write the caller's structure, so both check it.
    if (!state) return E_POINTER;
    // A larger structure is accepted; on the normal path dwSize is then set to the size actually
    // filled in.
    if (state->dwSize < sizeof(DIDEVICESTATE)) return E_INVALIDARG;
    if (ForceDisabled()) {
        state->dwState = DIGFFS_ACTUATORSOFF;
        state->dwLoad = 0;
        return S_OK;
    }
    CVDeviceLock lock(*this);
    state->dwSize = sizeof(DIDEVICESTATE);
    DWORD count = 0;
    bool playing = false;
    for (CEffect* effect : effects_) {
        if (!effect) continue;
        ++count;
        if (effect->IsPlaying()) playing = true;
    }
    // STOPPED and EMPTY are worked out afresh from the table in a local copy, and state_ is left
    // alone. An effect that plays on a paused device is still reported as stopped.
    DWORD flags = GetState();
    if (playing && !(flags & DIGFFS_PAUSED))
        flags &= ~DIGFFS_STOPPED;
    else
        flags |= DIGFFS_STOPPED;
    if (count > 0)
        flags &= ~DIGFFS_EMPTY;
    else
        flags |= DIGFFS_EMPTY;
    state->dwState = flags;
    // Percentage of slots in use, rounded down: 16 effects give 25, a single one gives 1.
    state->dwLoad = count * 100 / kEffectSlots;
    return S_OK;
}

HRESULT CVDevice::SendForceFeedbackCommand(DWORD command) {
    CVDeviceLock lock(*this);
    // Read under the mutex, so that two commands at once cannot overwrite each other's bits.
    const DWORD flags = GetState();
    switch (command) {
    case DISFFC_RESET:
        // Unlike DISFFC_STOPALL, which keeps the effects loaded, a reset empties the table and
        // leaves the actuators off. The gain is kept.
        DestroyAllEffects(true);
        state_ = kInitialState;
        break;
    case DISFFC_STOPALL:
        for (CEffect* effect : effects_)
            if (effect) effect->Stop();
        state_ = flags | DIGFFS_STOPPED;
        break;
    case DISFFC_PAUSE: state_ = flags | DIGFFS_PAUSED; break;
    case DISFFC_CONTINUE: state_ = flags & ~DIGFFS_PAUSED; break;
    case DISFFC_SETACTUATORSON:
        // Without settings, or with force switched off, the actuators stay off; the caller still
        // gets S_OK, and OnStateChanged is not called.
        if (!settings_ || settings_->GetForceEnabled() == 0) return S_OK;
        state_ = (flags & ~DIGFFS_ACTUATORSOFF) | DIGFFS_ACTUATORSON;
        break;
    case DISFFC_SETACTUATORSOFF:
        state_ = (flags & ~DIGFFS_ACTUATORSON) | DIGFFS_ACTUATORSOFF;
        break;
    default: return E_NOTIMPL;
    }
    OnStateChanged();
    return S_OK;
}

HRESULT CVDevice::SetGain(DWORD gain) {
    if (ForceDisabled()) return S_OK;
    CVDeviceLock lock(*this);
    gain_ = gain;
    // The settings get the gain before OnStateChanged runs, so an override finds both copies up to
    // date.
    if (settings_) settings_->SetDeviceGain(gain);
    OnStateChanged();
    return S_OK;
}

HRESULT CVDevice::SetSetting(SettingRecord*) {
    return E_NOTIMPL;
}

HRESULT CVDevice::GetSetting(SettingRecord*) {
    return E_NOTIMPL;
}

HRESULT CVDevice::SetCenteringSpring(DWORD) {
    return E_NOTIMPL;
}

void CVDevice::BeforeThreadStart(CSimThread*) {}

HRESULT CVDevice::Init(DWORD externalId) {
    CVDeviceLock lock(*this);
    // OpenDevice gets the low 16 bits of the id only.
    return input_ ? input_->OpenDevice(static_cast<WORD>(externalId)) : E_OUTOFMEMORY;
}

HRESULT CVDevice::Close() {
    return S_OK;
}

bool CVDevice::SettingsChanged() {
    // Compares for inequality, not order, because timeGetTime stamps wrap around after about 49.7
    // days.
    return settings_ && settings_->GetChangeStamp() != appliedStamp_;
}

HRESULT CVDevice::ApplySettings() {
    return E_NOTIMPL;
}

DWORD CVDevice::FindFreeEffectSlot() {
    for (DWORD slot = 0; slot < kEffectSlots; ++slot)
        if (!effects_[slot]) return slot;
    return kNoFreeSlot;
}

HRESULT CVDevice::OnStateChanged() {
    return S_OK;
}

// Takes a slot counted from 0, not a handle: handle 1 is slot 0 here.
CEffect* CVDevice::GetEffect(DWORD slot) {
    return slot < kEffectSlots ? effects_[slot] : nullptr;
}

HANDLE CVDevice::GetHidHandle() {
    return input_ ? input_->GetHidHandle() : INVALID_HANDLE_VALUE;
}

std::int32_t CVDevice::ApplyForceCurve(std::int32_t force) {
    // Without settings the force passes through unchanged.
    return settings_ ? settings_->LookupForceCurve(force) : force;
}

CGlobalData* CVDevice::GetSettings() {
    return settings_;
}

// Without an input object both axes get the full 16-bit range with its centre at 32768; the raw
// variant below uses the 8-bit range around 128.
void CVDevice::GetAxisCalibration(AxisCalibration* out) {
    if (input_)
        input_->GetScaledCalibration(out);
    else
        *out = {0, 32768, 65535, 0, 32768, 65535};
}

void CVDevice::GetRawAxisCalibration(AxisCalibration* out) {
    if (input_)
        input_->GetRawCalibration(out);
    else
        *out = {0, 128, 255, 0, 128, 255};
}

WORD CVDevice::GetInputReportLength() {
    return input_ ? input_->GetInputReportLength() : 0;
}

WORD CVDevice::GetOutputReportLength() {
    return input_ ? input_->GetOutputReportLength() : 0;
}

BYTE CVDevice::GetReportId() {
    return settings_ ? settings_->GetReportId() : 0;
}

void CVDevice::GetForceBounds(BYTE* minimum, BYTE* maximum) {
    if (settings_) {
        settings_->GetForceBounds(minimum, maximum);
        return;
    }
    *minimum = 0;
    *maximum = 255;
}

DWORD CVDevice::GetPressedButtons(const BYTE* report, DWORD length) {
    return input_ ? input_->GetPressedButtons(report, length) : 0;
}

DWORD CVDevice::GetAxisValue(bool yAxis, const BYTE* report, DWORD length) {
    return input_ ? input_->GetAxisValue(yAxis, report, length) : 0;
}

HRESULT CVDevice::SetRpmLeds(float, float, float) {
    return E_FAIL;
}

void CVDevice::SetStatusValue(DWORD value) {
    statusValue_.store(value);
}

bool CVDevice::ReadDeviceValue(BYTE*) {
    return false;
}

bool CVDevice::WriteDeviceValues(BYTE, BYTE, const std::vector<std::uint32_t>&) {
    return false;
}

void CVDevice::ComputeCenteringSpring(DWORD strength, BYTE* k, BYTE* clip, BYTE minK, BYTE defaultK,
                                      BYTE maxK, BYTE minClip, BYTE defaultClip, BYTE maxClip) {
    *k = ScaleCenteringLimit(strength, minK, defaultK, maxK);
    *clip = ScaleCenteringLimit(strength, minClip, defaultClip, maxClip);
}

void CVDevice::OpenModelSettings(CGlobalData* settings, DWORD modelId) {
    TimerResolutionGuard guard;
    // Raised only until this method returns, so that the stamp is taken at a fine timer
    // resolution.
    guard.Begin();
    const DWORD stamp = timeGetTime();
    settings_ = settings;
    // Set even when there are no settings. With them, the same stamp goes into the settings at the
    // end, so SettingsChanged stays false until someone else stamps them.
    appliedStamp_ = stamp;
    if (settings) {
        settings->Open(modelId);
        settings->LoadRegistry();
        // Follows LoadRegistry, so that the gains are computed from the loaded values.
        settings->RecomputeGains();
        settings->SetChangeStamp(stamp);
    }
}
