#pragma once

// The base of every downloaded effect: the stored DirectInput parameters, the
// playback clock with start delay, duration and iterations, the envelope and
// the direction projections that every effect shares.

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

#include <windows.h>

#include <dinput.h>

#include <cstdint>
#include <memory>

class CSimThread;

// DIEFFECT with its times held in milliseconds and its arrays owned.
struct StoredEffectParams {
    DWORD size = 0;
    DWORD flags = 0;
    DWORD duration = 0;
    DWORD samplePeriod = 0;
    DWORD gain = 0;
    DWORD triggerButton = 0;
    DWORD triggerRepeatInterval = 0;
    // Always the length of axes.
    DWORD axisCount = 0;
    std::unique_ptr<DWORD[]> axes;
    // Kept apart from axisCount: a direction may be older than the axes.
    DWORD directionCount = 0;
    std::unique_ptr<LONG[]> direction;
    // Attack and fade times in ms, each at least 1.
    std::unique_ptr<DIENVELOPE> envelope;
    DWORD typeSpecificSize = 0;
    std::unique_ptr<BYTE[]> typeSpecific;
    DWORD startDelay = 0;
};

class CEffect {
public:
    // What the parameter block of an effect type must be; SetParameters refuses
    // a block of another size.
    enum class BlockKind { Any, Constant, Ramp, Periodic, Custom, Condition };

    static constexpr DWORD kInfinite = 0xFFFFFFFF;
    // The low byte of an angle in 256ths of a turn, 64 being a quarter.
    static constexpr int kQuarterTurn = 64;

    explicit CEffect(BlockKind kind = BlockKind::Any);
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;
    virtual ~CEffect();

    virtual DWORD IsPlaying();
    // The DIES_* mode is ignored.
    virtual HRESULT Start(DWORD mode, DWORD iterations);
    virtual HRESULT Stop();
    // Copies the parameters named by the DIEP_* flags; DIERR_INVALIDPARAM
    // leaves every stored parameter as it was.
    virtual HRESULT SetParameters(DWORD flags, const DIEFFECT* params);
    // Advances the clock by the milliseconds since the previous tick; 1.
    virtual DWORD Update(DWORD* elapsedMs);
    // Writes zeros and answers E_NOTIMPL; host-computed effects report here.
    virtual HRESULT GetForce(int* x, int* y, DWORD* gainCurveFlag);
    // The strength in percent that wins a device slot; 0 in the base.
    virtual DWORD GetRank();
    // The live gain value (0..15000) that scales conditions; it lives in the
    // model's settings block.
    virtual void SetGainSource(const std::int32_t* gain);
    // Null detaches the effect from its thread.
    virtual void SetSimThread(CSimThread* thread);
    // Whether the effect plays through the device's simulation thread: such
    // effects are handed the new thread whenever the device opens.
    virtual bool PlaysOnSimThread() const { return false; }
    virtual bool IsSimulated() = 0;
    virtual int ApplyEnvelope(int magnitude);
    virtual void ProjectOnAxes(int magnitude, BYTE angle, int* x, int* y, int scale);

    // Components from (x0, y0), or from the stored direction when
    // useDirection is 1, normalised and scaled.
    void ProjectCartesian(int magnitude, int x0, int y0, int* x, int* y, int useDirection,
                          int scale);

    const StoredEffectParams& Params() const { return params_; }
    DWORD GetDuration() const { return params_.duration; }
    DWORD GetTriggerButton() const { return params_.triggerButton; }
    DWORD GetElapsed() const { return elapsed_; }
    DWORD GetStartDelayLeft() const { return startDelayLeft_; }
    DWORD GetIterationsLeft() const { return iterationsLeft_; }
    CSimThread* GetSimThread() const { return simThread_; }
    const std::int32_t* GetGainSource() const { return gainSource_; }

    // The 64-entry tables, filled by the first effect constructed.
    static const std::int32_t* QuarterSineTable();
    static const std::int32_t* RampTable();
    // A table read over a 256-step turn by the quarter-wave symmetry.
    static std::int32_t ReadTurn(const std::int32_t* table, unsigned p);

protected:
    // The angle of a polar effect: the low byte of the first direction value.
    BYTE PolarAngle() const;
    // Whether a polar angle lies around east or west (46..134 or 226..314
    // degrees).
    static bool InEastWestSector(BYTE angle);
    // Stored direction value i, 0 when none is stored there.
    LONG DirectionValue(DWORD i) const;
    // Whether the first direction value outweighs the second.
    bool XDominant() const;
    // The instance number (bits 8-23) of stored axis id i, 0 when none.
    DWORD AxisInstance(DWORD i) const;
    // Whether the most recent SetParameters stored a new parameter block.
    bool CopiedTypeSpecific() const { return copiedTypeSpecific_; }
    DWORD ConditionCount() const;
    DICONDITION* Condition(DWORD i);
    // Converts a DirectInput angle in hundredths of a degree to 256ths.
    static LONG ToTurnSteps(LONG hundredthsOfDegree);
    // A DirectInput time in microseconds in ms; INFINITE stays INFINITE.
    static DWORD MicrosecondsToMs(DWORD us);
    // The gain source's value; 10000 when there is none.
    std::int32_t GainSourceValue() const;
    // Scales the condition blocks by the gain source when the most recent
    // SetParameters stored a new parameter block; true when it did.
    bool ScaleCopiedConditions();

    // Hands the stored conditions to the two axes (0 = X, 1 = Y) as the
    // joystick, flight-system and rumble conditions do: a polar single block
    // by its sector, a single block on two axes by the dominant direction
    // component (mirrored when that component is negative and mirror is set),
    // otherwise block by block by the axis ids. Null writes none.
    template <class Write>
    void RouteConditions(bool mirror, Write&& write);

    StoredEffectParams params_;
    CSimThread* simThread_ = nullptr;
    DWORD playing_ = 0;
    DWORD updatedSinceStart_ = 0;
    DWORD elapsed_ = 0;
    DWORD startDelayLeft_ = 0;
    DWORD iterationsLeft_ = 0;
    const std::int32_t* gainSource_ = nullptr;

private:
    HRESULT Validate(DWORD flags, const DIEFFECT& params) const;
    static void FillTables();

    BlockKind kind_;
    bool copiedTypeSpecific_ = false;
};

namespace krff {
// Offset negated, coefficients and saturations exchanged.
DICONDITION MirrorCondition(const DICONDITION& condition);
} // namespace krff

template <class Write>
void CEffect::RouteConditions(bool mirror, Write&& write) {
    const DWORD count = ConditionCount();
    if ((params_.flags & DIEFF_POLAR) && count == 1) {
        if (InEastWestSector(PolarAngle())) {
            write(BYTE{0}, Condition(0));
            write(BYTE{1}, nullptr);
        } else {
            write(BYTE{1}, Condition(0));
            write(BYTE{0}, nullptr);
        }
        return;
    }
    if (!(params_.flags & DIEFF_POLAR) && count == 1 && params_.axisCount >= 2) {
        const LONG first = DirectionValue(0);
        const LONG second = DirectionValue(1);
        const bool xDominant = XDominant();
        const DICONDITION* condition = Condition(0);
        DICONDITION mirrored;
        if (mirror && (xDominant ? first < 0 : second < 0)) {
            mirrored = krff::MirrorCondition(*condition);
            condition = &mirrored;
        }
        if (xDominant) {
            write(BYTE{0}, condition);
            write(BYTE{1}, nullptr);
        } else {
            write(BYTE{0}, nullptr);
            write(BYTE{1}, condition);
        }
        return;
    }
    const DWORD blocks = params_.axisCount >= 2 ? 2 : 1;
    for (DWORD i = 0; i < blocks; ++i)
        write(BYTE{AxisInstance(i) != 0 ? BYTE{1} : BYTE{0}}, i < count ? Condition(i) : nullptr);
}
