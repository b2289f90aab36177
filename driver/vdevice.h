#pragma once

// The virtual device: one open joystick, wheel or gamepad of one model. It
// keeps the downloaded effects and the DirectInput device state, and owns the
// joystick access and the model's settings.

#include "driver/effect.h"
#include "driver/input.h"

#include <dinputd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

class CGlobalData;
class CSimThread;

// The record through which one setting of a model is read or changed.
struct SettingRecord {
    std::uint32_t index;
    // On set: non-zero also stores the settings in the registry.
    std::uint32_t flag;
    std::uint32_t value;
};

class CVDevice {
public:
    static constexpr DWORD kEffectSlots = 64;
    static constexpr DWORD kNoFreeSlot = 0xFFFFFFFF;
    // EMPTY | STOPPED | ACTUATORSOFF | POWERON.
    static constexpr DWORD kInitialState = 0x63;

    CVDevice();
    CVDevice(const CVDevice&) = delete;
    CVDevice& operator=(const CVDevice&) = delete;
    virtual ~CVDevice();

    // Handles run from 1 to 64; a handle outside them names an empty slot.
    virtual HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                   DWORD flags);
    virtual HRESULT DestroyEffect(DWORD handle);
    virtual HRESULT GetEffectStatus(DWORD handle, DWORD* status);
    virtual HRESULT StartEffect(DWORD handle, DWORD mode, DWORD count);
    virtual HRESULT StopEffect(DWORD handle);
    // The driver's own commands: 0 RPM LED bar, 1 status value, 2 LED
    // thresholds, 3 information bytes. The handle is not used.
    virtual HRESULT Escape(DWORD handle, DIEFFESCAPE* escape);
    virtual HRESULT GetForceFeedbackState(DIDEVICESTATE* state);
    virtual HRESULT SendForceFeedbackCommand(DWORD command);
    virtual HRESULT SetGain(DWORD gain);
    // One setting of the model by index; E_NOTIMPL in the base, each family
    // serves its own indexes.
    virtual HRESULT SetSetting(SettingRecord* record);
    virtual HRESULT GetSetting(SettingRecord* record);
    // Opens the joystick of the DirectInput external id under the mutex.
    virtual HRESULT Init(DWORD externalId);
    virtual HRESULT Close();
    // True when the shared settings carry a newer change stamp than applied.
    virtual bool SettingsChanged();
    virtual HRESULT ApplySettings();
    // The lowest empty slot, or kNoFreeSlot.
    virtual DWORD FindFreeEffectSlot();
    // Runs under the mutex after the device state or the gain changed.
    virtual HRESULT OnStateChanged();
    // The caller keeps slot within 0 to 63 and holds the mutex.
    virtual CEffect* GetEffect(DWORD slot);
    virtual HANDLE GetHidHandle();
    virtual std::int32_t ApplyForceCurve(std::int32_t force);
    virtual CGlobalData* GetSettings();
    virtual void GetAxisCalibration(AxisCalibration* out);
    virtual void GetRawAxisCalibration(AxisCalibration* out);
    virtual WORD GetInputReportLength();
    virtual WORD GetOutputReportLength();
    virtual BYTE GetReportId();
    virtual void GetForceBounds(BYTE* minimum, BYTE* maximum);
    virtual DWORD GetPressedButtons(const BYTE* report, DWORD length);
    virtual DWORD GetAxisValue(bool yAxis, const BYTE* report, DWORD length);
    virtual HRESULT SetRpmLeds(float value, float low, float high);
    virtual void SetStatusValue(DWORD value);
    virtual bool ReadDeviceValue(BYTE out[2]);
    virtual bool WriteDeviceValues(BYTE selector, BYTE count,
                                   const std::vector<std::uint32_t>& values);
    // Sends the centering spring for a strength of 0..15000; E_NOTIMPL in the
    // base and the rumble family, E_HANDLE while the device is closed.
    virtual HRESULT SetCenteringSpring(DWORD strength);

    // Maps a centering strength of 0..15000 onto the limits, 10000 giving the
    // defaults.
    static void ComputeCenteringSpring(DWORD strength, BYTE* k, BYTE* clip, BYTE minK,
                                       BYTE defaultK, BYTE maxK, BYTE minClip, BYTE defaultClip,
                                       BYTE maxClip);

    // The device mutex; it may be taken again by the thread that holds it.
    void Lock();
    void Unlock();

    CInput* GetInput() const { return input_; }
    // The DirectInput device-state word (DIGFFS_* bits) as last commanded.
    DWORD GetState() const { return state_.load(std::memory_order_relaxed); }
    DWORD GetGain() const { return gain_; }
    DWORD GetStatusValue() const { return statusValue_.load(); }
    DWORD GetAppliedStamp() const { return appliedStamp_; }
    DWORD GetRpmLedLevel() const { return rpmLedLevel_; }
    // The simulation thread of the open device, null while it is closed; the
    // caller holds the mutex.
    CSimThread* GetSimThread() const { return simThread_; }

protected:
    // The steps every family's DownloadEffect takes; the family's CreateEffect
    // makes the effect of a new handle.
    HRESULT DownloadFamilyEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params, DWORD flags);
    // The family's effect for a type id, given its gain source and simulation
    // thread: S_OK and the effect, DIERR_UNSUPPORTED for a known type the
    // family does not serve, E_INVALIDARG for an unknown type id.
    virtual HRESULT CreateEffect(DWORD typeId, CEffect** effect);

    // A family's class for its conditions and the block value that scales
    // them (null: the effective gain, as for the host effects).
    struct ConditionClass {
        CEffect* (*make)(CVDevice& device);
        std::uint32_t* (CGlobalData::*gain)();
    };
    // The spring (type 7) and the other conditions (damper, inertia, friction).
    struct ConditionClasses {
        ConditionClass spring;
        ConditionClass other;
    };
    // What the families share of CreateEffect: the host effects take the
    // effective gain; a condition is the family's class, scaled by its value;
    // the effects that play through the thread get it.
    HRESULT CreateFamilyEffect(DWORD typeId, CEffect** effect, const ConditionClasses& conditions);
    template <class Effect>
    static CEffect* New(CVDevice&) {
        return new (std::nothrow) Effect;
    }

    // Whether the type id names an effect type that DirectInput hands drivers:
    // constant, ramp, the periodic shapes and the conditions (0 to 10) and the
    // custom force (256).
    static bool IsKnownEffectType(DWORD typeId);

    // The settings say force is off: the gated effect operations do nothing
    // (StopEffect and DestroyEffect are not gated; the simulation thread
    // stops the device's forces).
    bool ForceDisabled();

    // The model constructor's part: takes ownership of the model's settings
    // object (null when it could not be made), opens the model's block, loads
    // the registry values into it and stamps it, recording that stamp as
    // applied so a new device does not re-apply its own settings.
    void OpenModelSettings(CGlobalData* settings, DWORD modelId);

    // What the families share of Init: opens the joystick under the mutex,
    // then makes and starts the family's thread. The effects that read the
    // thread, those made while the device was closed and the native ones that
    // a Close detached, play on the new one; native effects send again.
    // With a container id only a joystick of that container is opened.
    using SimThreadFactory = CSimThread* (*)(CVDevice* device);
    HRESULT OpenFamily(DWORD externalId, SimThreadFactory makeThread,
                       const GUID* containerId = nullptr);
    // Runs in OpenFamily once the new thread is made, before it starts: the
    // models with an open report write it here, ahead of every force report.
    virtual void BeforeThreadStart(CSimThread* thread);
    // What the families share of Close: the thread is taken out, and every
    // effect lets go of it, under the mutex; then it is stopped and deleted
    // outside the mutex, which its last tick takes.
    void CloseFamily();
    // The settings by index: centering for the joystick, wheel and flight
    // families, rumble for the rumble family.
    HRESULT GetFamilySetting(SettingRecord* record, bool rumble);
    HRESULT SetFamilySetting(SettingRecord* record, bool rumble);
    HRESULT ApplyFamilySettings(bool centering);
    HRESULT FamilyStateChanged(bool centering);
    // The queued centering-spring commands of the joystick and wheel variants.
    HRESULT QueueCenteringSpring(DWORD strength, BYTE type, bool swapFiveAndSix,
                                 BYTE enableCommand);

    // Serialises Init and Close, which DirectInput's threads and the library
    // bridge both call; taken before the mutex, never while holding it.
    std::recursive_mutex openLock_;
    // Written under both openLock_ and the mutex, so holding either reads it.
    CSimThread* simThread_ = nullptr;

    HANDLE mutex_ = nullptr;
    DWORD rpmLedLevel_ = 0;
    CInput* input_ = nullptr;
    CEffect* effects_[kEffectSlots] = {};
    DWORD gain_ = 10000;
    // Read without the mutex by the commands that precede it.
    std::atomic<DWORD> state_{kInitialState};
    CGlobalData* settings_ = nullptr;
    DWORD appliedStamp_ = 0;
    // Written by the simulation thread after each input report as well.
    std::atomic<DWORD> statusValue_{0xFFFFFFFF};

private:
    CEffect* SlotOf(DWORD handle) const;
    void DestroyAllEffects(bool stop);
};

// Holds a device's mutex for a scope.
class CVDeviceLock {
public:
    explicit CVDeviceLock(CVDevice& device) : device_(device) { device_.Lock(); }
    ~CVDeviceLock() { device_.Unlock(); }
    CVDeviceLock(const CVDeviceLock&) = delete;
    CVDeviceLock& operator=(const CVDeviceLock&) = delete;

private:
    CVDevice& device_;
};
