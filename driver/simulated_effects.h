#pragma once

// The effects the host computes: each tick updates them and reads their force
// in -127..127 (127 stands for 10000), which the tick sums into the model's
// force report.

#include "driver/effect.h"

#include <cstdint>

class CSimulatedEffect : public CEffect {
public:
    // Host-computed forces are limited to this before the tick sums them.
    static constexpr int kForceLimit = 127;

    CSimulatedEffect(BlockKind kind, DWORD gainCurveFlag);

    // Also zeroes the force.
    HRESULT Stop() override;
    // S_OK always; zeros while stopped or waiting out the start delay.
    HRESULT GetForce(int* x, int* y, DWORD* gainCurveFlag) override;
    bool IsSimulated() override { return true; }

    int X() const { return x_; }
    int Y() const { return y_; }
    DWORD GainCurveFlag() const { return gainCurveFlag_; }

protected:
    // Whether the effect computes in this update: playing, no delay left.
    bool Computing() const { return playing_ && startDelayLeft_ == 0; }
    // Projects v onto x and y by the stored direction, polar or Cartesian.
    void Project(int v);

    int x_ = 0;
    int y_ = 0;
    DWORD gainCurveFlag_;
};

class CConstantEffect final : public CSimulatedEffect {
public:
    CConstantEffect() : CSimulatedEffect(BlockKind::Constant, 1) {}
    DWORD Update(DWORD* elapsedMs) override;
};

class CRampEffect final : public CSimulatedEffect {
public:
    CRampEffect() : CSimulatedEffect(BlockKind::Ramp, 1) {}
    DWORD Update(DWORD* elapsedMs) override;
};

// Plays its duration and iterations with no force; the samples are not read.
class CCustomEffect final : public CSimulatedEffect {
public:
    CCustomEffect() : CSimulatedEffect(BlockKind::Custom, 1) {}
    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
};

class CPeriodicEffect : public CSimulatedEffect {
public:
    // One period in phase units; bits 16-23 are the waveform index.
    static constexpr std::uint32_t kPeriodUnits = 1u << 24;
    // The shortest period played, in ms.
    static constexpr DWORD kMinPeriodMs = 16;

    CPeriodicEffect() : CSimulatedEffect(BlockKind::Periodic, 1) {}

    HRESULT Start(DWORD mode, DWORD iterations) override;
    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    DWORD Update(DWORD* elapsedMs) override;
    // The wave at the current phase, -1024..1024.
    virtual int Waveform() = 0;

    std::uint32_t GetPhase() const { return phase_; }

protected:
    // The waveform index p, 0..255.
    unsigned Index() const { return (phase_ >> 16) & 0xFF; }

private:
    // Limits and converts a block just copied; a block replacing another
    // moves the running phase by the change of the phase parameter.
    void AdjustNewBlock(bool hadBlock, LONG oldPhase);

protected:
    std::uint32_t phase_ = 0;
};

class CSineEffect final : public CPeriodicEffect {
public:
    int Waveform() override;
};

class CSquareEffect final : public CPeriodicEffect {
public:
    int Waveform() override;
};

class CTriangleEffect final : public CPeriodicEffect {
public:
    int Waveform() override;
};

class CSawUpEffect final : public CPeriodicEffect {
public:
    int Waveform() override;
};

class CSawDownEffect final : public CPeriodicEffect {
public:
    int Waveform() override;
};

// The spring of the wheels without native conditions: a force from the raw
// axis position against the condition's dead band.
class CSimulatedSpringEffect final : public CSimulatedEffect {
public:
    bool PlaysOnSimThread() const override { return true; }
    CSimulatedSpringEffect() : CSimulatedEffect(BlockKind::Condition, 0) {}

    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    DWORD Update(DWORD* elapsedMs) override;

    // The force of one axis (0 = X, 1 = Y) in -127..127; 0 without a block.
    int AxisForce(BYTE axis, const DICONDITION* condition, int lower, int upper);

    int LowerBound(int block) const { return lower_[block ? 1 : 0]; }
    int UpperBound(int block) const { return upper_[block ? 1 : 0]; }

private:
    int lower_[2] = {-1, -1};
    int upper_[2] = {1, 1};
};

// The damper of the wheels without native conditions: a force from the
// filtered axis velocity.
class CSimulatedDamperEffect final : public CSimulatedEffect {
public:
    bool PlaysOnSimThread() const override { return true; }
    CSimulatedDamperEffect() : CSimulatedEffect(BlockKind::Condition, 0) {}

    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    DWORD Update(DWORD* elapsedMs) override;

    int AxisForce(BYTE axis, const DICONDITION* condition);
};

// The spring of the rumble models: a condition turned into motor intensities.
class CRumbleSpringEffect final : public CSimulatedEffect {
public:
    bool PlaysOnSimThread() const override { return true; }
    // Every rumble model uses mode 0, the only one built; any mode is
    // stored as 0.
    explicit CRumbleSpringEffect(DWORD mode = 0);

    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    DWORD Update(DWORD* elapsedMs) override;

    // Adds the intensity of a condition for a selector (0 = X, 1 = Y) to its
    // motor component; null clears that component.
    virtual HRESULT ComputeMotor(BYTE selector, const DICONDITION* condition);
    // The rumble settings of the device, each 0 without a thread, device or
    // settings object.
    virtual BYTE GetDeltaSpringXAdjust();
    virtual BYTE GetDeltaSpringYAdjust();
    virtual DWORD GetDeltaSpringAdjustDown();
    virtual DWORD GetFlipDeltaSpringToY();

    DWORD Mode() const { return mode_; }

private:
    DWORD mode_;
};

// A damper on a rumble model plays no force and runs no clock.
class CRumbleDamperEffect final : public CSimulatedEffect {
public:
    bool PlaysOnSimThread() const override { return true; }
    CRumbleDamperEffect() : CSimulatedEffect(BlockKind::Condition, 1) {}

    DWORD Update(DWORD* elapsedMs) override;
    virtual HRESULT ComputeMotor(BYTE selector, const DICONDITION* condition);
};
