#pragma once

// The simulation threads of the four device families. Each family's tick
// plays the native conditions in the device's force slots, advances and sums
// the forces the host computes, scales them by the model's gain and force
// curve, limits them to the model's force bounds and writes the family's
// force report only when it changed; then it sends what was queued in the
// ring. The rumble models differ only in the reports that drive their motors.

#include "driver/sim_thread.h"

#include <windows.h>

#include <cstdint>

class CVDevice;

// The sums of one pass: forces that the force curve may reshape, and the
// host-simulated spring and damper forces that are added to them unshaped.
struct TickSums {
    std::int32_t forceX = 0;
    std::int32_t forceY = 0;
    std::int32_t conditionX = 0;
    std::int32_t conditionY = 0;
};

// The best-ranked native conditions of a pass, best first: (rank, effect
// index) pairs compared unsigned; among equal ranks the lower index stays
// ahead, and a rank of 0 never enters.
template <DWORD N>
struct ConditionRanking {
    DWORD rank[N];
    DWORD index[N];

    ConditionRanking() {
        for (DWORD i = 0; i < N; ++i) {
            rank[i] = 0;
            index[i] = CSimThread::kNoOwner;
        }
    }

    void Offer(DWORD r, DWORD effectIndex) {
        for (DWORD i = 0; i < N; ++i) {
            if (rank[i] >= r) continue;
            for (DWORD j = N - 1; j > i; --j) {
                rank[j] = rank[j - 1];
                index[j] = index[j - 1];
            }
            rank[i] = r;
            index[i] = effectIndex;
            return;
        }
    }
};

// The joysticks: one native condition holds the device's force slot (its X
// condition in device slot 0, its Y condition in device slot 2); the force
// report carries both axes.
class CJoystickSimThread : public CSimThread {
public:
    explicit CJoystickSimThread(CVDevice* device);
    ~CJoystickSimThread() override;

    bool Tick() override;

protected:
    // The 8 ms rest of a tick that wrote nothing; benchmarks replace it.
    virtual void IdleSleep();
    void ForgetDeviceState() override;

    // The totals of the last force report written.
    std::int32_t lastForceX_ = 1;
    std::int32_t lastForceY_ = 1;
    // The effect index that holds the device's force slot.
    DWORD slotOwner_ = kNoOwner;
};

// The wheels: up to three native conditions in the device's three force
// slots; the force report carries the X force (and a Y byte).
class CWheelSimThread : public CSimThread {
public:
    static constexpr DWORD kForceSlots = 3;

    explicit CWheelSimThread(CVDevice* device);
    ~CWheelSimThread() override;

    bool Tick() override;
    // Gives device slot `slot` to the effect of effectIndex (none: the slot
    // keeps its owner while that owner still holds it). The rank is not
    // used. Runs under the device mutex; the tick then stops every slot
    // whose holder does not play there.
    virtual void AssignConditionSlot(DWORD slot, DWORD rank, DWORD effectIndex, DWORD* owner,
                                     DWORD elapsed);

protected:
    virtual void IdleSleep();
    void ForgetDeviceState() override;

    DWORD slotOwners_[kForceSlots] = {kNoOwner, kNoOwner, kNoOwner};
    // The X total of the last force report written.
    std::int32_t lastForceTotal_ = 1;
};

// The flight-system joystick: two springs and two dampers travel inside one
// 64-byte state report, with both forces and the centering fields that the
// device writes from the application's threads.
class CNorvathSimThread : public CSimThread {
public:
    static constexpr DWORD kReportSize = 64;
    static constexpr DWORD kPositions = 2;

    explicit CNorvathSimThread(CVDevice* device);
    ~CNorvathSimThread() override;

    bool Tick() override;
    // The stop report: 64 zero bytes (the working report cleared).
    void WriteStopReport() override;

    // The centering field after each axis's force (report bytes 3-6 and
    // 33-36): bytes 1 to 3 of both fields become {level, 0x7F, 0x46}; byte 0
    // is not written.
    void WriteCenteringFields(BYTE level);
    // Clears both centering fields, all four bytes each.
    void ClearCenteringFields();

protected:
    virtual void IdleSleep();
    // An all-zero report; the working report stays as it is.
    void WriteForcesOff() override;
    void ForgetDeviceState() override;

    // Guards the working report and the last report sent: the device writes
    // the centering fields while the tick compares, fills and sends.
    SRWLOCK reportLock_ = SRWLOCK_INIT;
    BYTE lastSent_[kReportSize] = {};
    BYTE working_[kReportSize] = {};
};

// The rumble devices: the host computes every effect; the X and Y forces
// become the intensities of two motors.
class CRumbleSimThread : public CSimThread {
public:
    // Ticks between two reports of unchanged motors.
    static constexpr std::int32_t kRefreshTicks = 16;

    explicit CRumbleSimThread(CVDevice* device);
    ~CRumbleSimThread() override;

    bool Tick() override;
    // The motors-off report, when the model has one.
    void WriteStopReport() override;

    // Each fills a zeroed report buffer (byte 0 left for the report id unless
    // the model sets it) and is true when there is a report to write; the
    // base has no motors and writes nothing.
    virtual bool StopMotors(BYTE* report);
    virtual bool InitMotors(BYTE* report);
    virtual bool SetMotors(BYTE* report, BYTE left, BYTE right);

protected:
    virtual void IdleSleep();
    void ForgetDeviceState() override;

    std::int32_t lastForceX_ = 1;
    std::int32_t lastForceY_ = 1;
    std::int32_t refreshCountdown_ = kRefreshTicks;
};

// The five rumble models. B101, B103 and B111 send {0x51, 0x00, left, 0x00,
// right} after the report id, 0xF3 to stop and {0xFA, 0xFE} to initialise;
// B104 and B102 send {0x03, 0x42, 0x00, left, right}, byte 0 then taking the
// report id (3 on both), and keep the base's lack of initialisation. The
// motor operations are gone once a model's destructor has run, so each stops
// the thread itself.
class CToravalRumbleSimThread : public CRumbleSimThread {
public:
    explicit CToravalRumbleSimThread(CVDevice* device);
    ~CToravalRumbleSimThread() override;

    bool StopMotors(BYTE* report) override;
    bool InitMotors(BYTE* report) override;
    bool SetMotors(BYTE* report, BYTE left, BYTE right) override;
};

class CTolvanRumbleSimThread : public CRumbleSimThread {
public:
    explicit CTolvanRumbleSimThread(CVDevice* device);
    ~CTolvanRumbleSimThread() override;

    bool StopMotors(BYTE* report) override;
    bool InitMotors(BYTE* report) override;
    bool SetMotors(BYTE* report, BYTE left, BYTE right) override;
};

class COmbrelRumbleSimThread : public CRumbleSimThread {
public:
    explicit COmbrelRumbleSimThread(CVDevice* device);
    ~COmbrelRumbleSimThread() override;

    bool StopMotors(BYTE* report) override;
    bool InitMotors(BYTE* report) override;
    bool SetMotors(BYTE* report, BYTE left, BYTE right) override;
};

class CWembryRumbleSimThread : public CRumbleSimThread {
public:
    explicit CWembryRumbleSimThread(CVDevice* device);
    ~CWembryRumbleSimThread() override;

    bool StopMotors(BYTE* report) override;
    bool SetMotors(BYTE* report, BYTE left, BYTE right) override;
};

class CIlvaneRumbleSimThread : public CRumbleSimThread {
public:
    explicit CIlvaneRumbleSimThread(CVDevice* device);
    ~CIlvaneRumbleSimThread() override;

    bool StopMotors(BYTE* report) override;
    bool SetMotors(BYTE* report, BYTE left, BYTE right) override;
};
