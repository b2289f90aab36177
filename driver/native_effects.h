#pragma once

// The condition effects that the device plays by itself: springs and dampers
// placed in the device's force slots as 7-byte slot commands (joysticks and
// wheels), and the flight system's springs and dampers, whose per-axis blocks
// the flight-system tick copies into its report.

#include "driver/effect.h"

#include <cstdint>

// Byte 0 of a slot command: load-and-play and stop of device slot 0..2.
constexpr BYTE SlotLoadByte(DWORD slot) {
    return static_cast<BYTE>(0x01 + (0x20 << slot));
}
constexpr BYTE SlotStopByte(DWORD slot) {
    return static_cast<BYTE>(0x03 + (0x20 << slot));
}

// One device command with the copy last handed to the ring; the command is
// queued only when it differs from that copy.
struct SlotCommand {
    static constexpr DWORD kLength = 64;
    BYTE buffer[kLength] = {};
    BYTE lastSent[kLength] = {};

    // Queues the whole buffer as a load of device slot `slot` when it differs
    // from the last-sent copy; the copy changes only when the ring took the
    // command, so a refused one goes out with the next update.
    void SendIfChanged(CSimThread* thread, DWORD slot);
    // Sets byte 0 to the slot's stop value and queues when byte 0 differs
    // from the last-sent one; the other bytes keep the previous command. The
    // ring never loses a stop.
    void SendStop(CSimThread* thread, DWORD slot);
    // Forgets what was sent, so the next update sends again.
    void ForgetSent();
    // Whether the last command handed to the ring loads device slot `slot`.
    bool Loads(DWORD slot) const { return lastSent[0] == SlotLoadByte(slot); }
};

class CNativeEffect : public CEffect {
public:
    static constexpr DWORD kNoSlot = 0xFFFFFFFF;

    CNativeEffect();

    // Scales a newly stored condition by the gain source, then updates once
    // with 0 ms so a playing effect sends its new state at once.
    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    bool IsSimulated() override { return false; }
    // A new thread is a new device: the slot and what was sent are forgotten.
    void SetSimThread(CSimThread* thread) override;
    bool PlaysOnSimThread() const override { return true; }

    virtual void SetForceSlot(DWORD slot);
    DWORD GetForceSlot() const { return forceSlot_; }
    // Whether the last command this effect handed the ring for device slot
    // `deviceSlot`, since it took its force slot, loads its condition there.
    virtual bool LoadsDeviceSlot(DWORD deviceSlot) const;

protected:
    // Called when the thread changes.
    virtual void ForgetSentCommands() {}
    // The wheel has one axis, X: writes the condition its slot plays by the
    // routing rules, or none; writes nothing when no block belongs to X.
    template <class Write>
    void RouteWheelConditions(Write&& write);

    DWORD forceSlot_ = kNoSlot;
};

template <class Write>
void CNativeEffect::RouteWheelConditions(Write&& write) {
    const DWORD count = ConditionCount();
    const bool polar = (params_.flags & DIEFF_POLAR) != 0;
    if (polar && count == 1) {
        write(InEastWestSector(PolarAngle()) ? Condition(0) : nullptr);
        return;
    }
    if (!polar && count == 1 && params_.axisCount >= 2) {
        write(XDominant() ? Condition(0) : nullptr);
        return;
    }
    const DWORD blocks = params_.axisCount >= 2 ? 2 : 1;
    for (DWORD i = 0; i < blocks; ++i)
        if (AxisInstance(i) == 0) write(i < count ? Condition(i) : nullptr);
}

class CSpringEffect : public CNativeEffect {
public:
    DWORD GetRank() override;
    // Builds the device command for a target (slot or axis); null stops it.
    // The axis triple is that of the target's axis.
    virtual HRESULT WriteConditionReport(BYTE target, const DICONDITION* condition, DWORD minimum,
                                         DWORD center, DWORD maximum);
};

class CDamperEffect : public CNativeEffect {
public:
    DWORD GetRank() override;
    virtual HRESULT WriteConditionReport(BYTE target, const DICONDITION* condition);
};

// Joystick conditions: X in device slot 0, Y in device slot 2, whatever slot
// the tick gave them.
constexpr DWORD JoystickDeviceSlotOfAxis(BYTE axis) {
    return axis ? 2 : 0;
}

class CJoystickSpringEffect : public CSpringEffect {
public:
    HRESULT Stop() override;
    DWORD Update(DWORD* elapsedMs) override;

    bool LoadsDeviceSlot(DWORD deviceSlot) const override;

    // The command of an axis (0 = X, 1 = Y).
    const SlotCommand& Command(BYTE axis) const { return commands_[axis ? 1 : 0]; }

protected:
    void ForgetSentCommands() override;

    SlotCommand commands_[2];
};

class CHiResJoystickSpringEffect final : public CJoystickSpringEffect {
public:
    HRESULT WriteConditionReport(BYTE axis, const DICONDITION* condition, DWORD minimum,
                                 DWORD center, DWORD maximum) override;
};

class CLowResJoystickSpringEffect final : public CJoystickSpringEffect {
public:
    HRESULT WriteConditionReport(BYTE axis, const DICONDITION* condition, DWORD minimum,
                                 DWORD center, DWORD maximum) override;
};

class CWheelSpringEffect : public CSpringEffect {
public:
    HRESULT Stop() override;
    DWORD Update(DWORD* elapsedMs) override;
    bool LoadsDeviceSlot(DWORD deviceSlot) const override { return command_.Loads(deviceSlot); }

    const SlotCommand& Command() const { return command_; }

protected:
    void ForgetSentCommands() override { command_.ForgetSent(); }

    SlotCommand command_;
};

class CHiResWheelSpringEffect final : public CWheelSpringEffect {
public:
    HRESULT WriteConditionReport(BYTE slot, const DICONDITION* condition, DWORD minimum,
                                 DWORD center, DWORD maximum) override;
};

class CLowResWheelSpringEffect final : public CWheelSpringEffect {
public:
    HRESULT WriteConditionReport(BYTE slot, const DICONDITION* condition, DWORD minimum,
                                 DWORD center, DWORD maximum) override;
};

class CJoystickDamperEffect : public CDamperEffect {
public:
    HRESULT Stop() override;
    DWORD Update(DWORD* elapsedMs) override;
    bool LoadsDeviceSlot(DWORD deviceSlot) const override;

    const SlotCommand& Command(BYTE axis) const { return commands_[axis ? 1 : 0]; }

protected:
    void ForgetSentCommands() override;

    SlotCommand commands_[2];
};

class CHiResJoystickDamperEffect final : public CJoystickDamperEffect {
public:
    HRESULT WriteConditionReport(BYTE axis, const DICONDITION* condition) override;
};

class CLowResJoystickDamperEffect final : public CJoystickDamperEffect {
public:
    HRESULT WriteConditionReport(BYTE axis, const DICONDITION* condition) override;
};

class CWheelDamperEffect : public CDamperEffect {
public:
    HRESULT Stop() override;
    DWORD Update(DWORD* elapsedMs) override;
    bool LoadsDeviceSlot(DWORD deviceSlot) const override { return command_.Loads(deviceSlot); }

    const SlotCommand& Command() const { return command_; }

protected:
    void ForgetSentCommands() override { command_.ForgetSent(); }

    SlotCommand command_;
};

class CHiResWheelDamperEffect final : public CWheelDamperEffect {
public:
    HRESULT WriteConditionReport(BYTE slot, const DICONDITION* condition) override;
};

class CLowResWheelDamperEffect final : public CWheelDamperEffect {
public:
    HRESULT WriteConditionReport(BYTE slot, const DICONDITION* condition) override;
};

// The flight system's conditions: one block per axis that the tick copies
// into its report; the effect sends nothing itself.
class CNorvathStyleNativeEffect : public CEffect {
public:
    CNorvathStyleNativeEffect();

    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    bool IsSimulated() override { return false; }
    virtual bool IsDamper() = 0;
    // Fills the block of an axis (0 = X, 1 = Y); null zeroes it.
    virtual HRESULT WriteAxisBlock(BYTE axis, const DICONDITION* condition) = 0;

    // The block of an axis as the tick copies it, and its length.
    virtual const BYTE* AxisBlock(BYTE axis) const = 0;
    virtual DWORD AxisBlockSize() const = 0;
};

class CNorvathStyleSpringEffect final : public CNorvathStyleNativeEffect {
public:
    static constexpr DWORD kBlockSize = 8;

    DWORD Update(DWORD* elapsedMs) override;
    DWORD GetRank() override;
    bool IsDamper() override { return false; }
    HRESULT WriteAxisBlock(BYTE axis, const DICONDITION* condition) override;
    const BYTE* AxisBlock(BYTE axis) const override { return blocks_[axis ? 1 : 0]; }
    DWORD AxisBlockSize() const override { return kBlockSize; }

private:
    BYTE blocks_[2][kBlockSize] = {};
};

class CNorvathStyleDamperEffect final : public CNorvathStyleNativeEffect {
public:
    static constexpr DWORD kBlockSize = 4;

    DWORD Update(DWORD* elapsedMs) override;
    DWORD GetRank() override;
    bool IsDamper() override { return true; }
    HRESULT WriteAxisBlock(BYTE axis, const DICONDITION* condition) override;
    const BYTE* AxisBlock(BYTE axis) const override { return blocks_[axis ? 1 : 0]; }
    DWORD AxisBlockSize() const override { return kBlockSize; }

private:
    BYTE blocks_[2][kBlockSize] = {};
};

// Shared by the condition classes of every kind.
namespace krff {
// Scales a condition by the gain source value (0..15000): saturations and
// coefficients, with a saturation of 0 becoming 10000.
void ScaleCondition(DICONDITION* condition, std::int32_t gain);
// The spring and damper ranks over the condition blocks, 0..100.
DWORD SpringRank(const DICONDITION* conditions, DWORD count, DWORD gain);
DWORD DamperRank(const DICONDITION* conditions, DWORD count, DWORD gain);
} // namespace krff
