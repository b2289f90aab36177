#include "driver/family_sim_threads.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/global_data.h"
#include "driver/muldiv.h"
#include "driver/native_effects.h"
#include "driver/timer_resolution.h"
#include "driver/vdevice.h"

namespace {

constexpr std::int32_t kForceLimit = 127;
// A force byte of the joystick and wheel reports without force.
constexpr BYTE kNoForceByte = 0x80;
// The wheel's velocity decays once no input report came for this long.
constexpr std::int32_t kInputSilenceMs = 12;
// The last totals once the device's forces were stopped: outside every total,
// so the next one is written whatever it is.
constexpr std::int32_t kNoTotalSent = kForceLimit + 1;

std::int32_t LimitForce(std::int32_t value) {
    return std::clamp(value, -kForceLimit, kForceLimit);
}

// Runs an effect's clock; each call gets its own copy of the elapsed time.
void UpdateEffect(CEffect* effect, DWORD elapsed) {
    DWORD ms = elapsed;
    effect->Update(&ms);
}

// A host-computed effect's force into the sums its gain-curve flag names.
void AddSimulatedForce(CEffect* effect, DWORD elapsed, TickSums& sums) {
    UpdateEffect(effect, elapsed);
    int x = 0;
    int y = 0;
    DWORD flag = 0;
    effect->GetForce(&x, &y, &flag);
    if (flag) {
        sums.forceX += x;
        sums.forceY += y;
    } else {
        sums.conditionX += x;
        sums.conditionY += y;
    }
}

// An effect that takes over a device slot from another must send its whole
// state: the slot holds the other's commands, while the effect's last-sent
// copies may still equal what it would send and so hold it back. A new thread
// makes an effect forget what it sent, so the effect is detached and attached
// again.
void ForgetSentCommands(CNativeEffect* effect) {
    CSimThread* thread = effect->GetSimThread();
    if (!thread) return;
    effect->SetSimThread(nullptr);
    effect->SetSimThread(thread);
}

CNativeEffect* NativeEffectAt(CVDevice* device, DWORD index) {
    if (index >= CVDevice::kEffectSlots) return nullptr;
    CEffect* effect = device->GetEffect(index);
    if (!effect || effect->IsSimulated()) return nullptr;
    return dynamic_cast<CNativeEffect*>(effect);
}

// Every native condition of the thread forgets what it sent and the slot it
// held, once the device's forces were stopped behind their back.
void ForgetNativeEffects(CVDevice* device, CSimThread* thread) {
    if (!device) return;
    CVDeviceLock lock(*device);
    for (DWORD i = 0; i < CVDevice::kEffectSlots; ++i) {
        CNativeEffect* effect = NativeEffectAt(device, i);
        if (effect && effect->GetSimThread() == thread) ForgetSentCommands(effect);
    }
}

// A device slot plays the last condition loaded into it until it is stopped.
// When its holder does not play there (it took the slot and has written
// nothing there yet, being in its start delay or without a condition for the
// slot, or it left the slot or went away), the condition that an earlier
// holder loaded would stay on the device: the slot gets its stop, which the
// ring never loses.
void StopSlotNobodyPlays(CSimThread& thread, DWORD slot, CNativeEffect* holder) {
    if (!thread.SlotLoaded(slot)) return;
    if (holder && holder->LoadsDeviceSlot(slot)) return;
    // A holder that has let go of the thread: the device is being closed,
    // and the thread's stop report follows.
    if (holder && holder->GetSimThread() != &thread) return;
    BYTE command[SlotCommand::kLength] = {};
    command[0] = SlotStopByte(slot);
    thread.QueueSlotCommand(slot, false, command, SlotCommand::kLength);
}

// Below the model's curve threshold every sum is scaled by gain over
// threshold; above it the force sums pass through the force curve while the
// condition sums stay as they are.
void ApplyGains(CVDevice* device, TickSums& sums) {
    CGlobalData* settings = device->GetSettings();
    if (!settings) return;
    const DWORD gain = settings->GetEffectiveGain();
    const DWORD threshold = settings->GetCurveThreshold();
    if (gain < threshold) {
        const auto g = static_cast<std::int32_t>(gain);
        const auto t = static_cast<std::int32_t>(threshold);
        sums.forceX = krff::MulDiv(sums.forceX, g, t);
        sums.forceY = krff::MulDiv(sums.forceY, g, t);
        sums.conditionX = krff::MulDiv(sums.conditionX, g, t);
        sums.conditionY = krff::MulDiv(sums.conditionY, g, t);
    } else if (gain > threshold) {
        sums.forceX = device->ApplyForceCurve(LimitForce(sums.forceX));
        sums.forceY = device->ApplyForceCurve(LimitForce(sums.forceY));
    }
}

BYTE LimitByte(std::int32_t value, BYTE minimum, BYTE maximum) {
    BYTE b = static_cast<BYTE>(value);
    if (b < minimum) b = minimum;
    if (b > maximum) b = maximum;
    return b;
}

// The force bytes of the joystick and wheel reports: 0x80 is no force, Y
// runs the other way.
void ForceBytes(CVDevice* device, std::int32_t x, std::int32_t y, BYTE* xByte, BYTE* yByte) {
    BYTE minimum = 0;
    BYTE maximum = 255;
    device->GetForceBounds(&minimum, &maximum);
    *xByte = LimitByte(x + 128, minimum, maximum);
    *yByte = LimitByte(128 - y, minimum, maximum);
}

// The start of every tick: the milliseconds since the previous one, and the
// shared settings re-applied when another device or process changed them.
// The caller holds the local guard until the end of its tick.
DWORD BeginTick(TimerResolutionGuard& guard, TimerResolutionGuard& tickClock, CVDevice* device,
                DWORD* now) {
    guard.Begin();
    *now = timeGetTime();
    const DWORD elapsed = *now - tickClock.time;
    tickClock.time = *now;
    if (device && device->SettingsChanged()) device->ApplySettings();
    return elapsed;
}

void PutLittleEndian16(BYTE* at, std::int32_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    at[0] = static_cast<BYTE>(v & 0xFF);
    at[1] = static_cast<BYTE>(v >> 8);
}

// Report bytes of the flight-system working report.
constexpr DWORD kXForce = 1;
constexpr DWORD kXCentering = 3;
constexpr DWORD kXSprings = 7;
constexpr DWORD kXDampers = 23;
constexpr DWORD kYForce = 31;
constexpr DWORD kYCentering = 33;
constexpr DWORD kYSprings = 37;
constexpr DWORD kYDampers = 53;
constexpr DWORD kSpringBlock = 8;
constexpr DWORD kDamperBlock = 4;
constexpr DWORD kCenteringField = 4;

// Copies an effect's axis block into its place, never more than the place
// holds; a position without an effect is zeroed.
void PlaceBlock(BYTE* place, DWORD size, CNorvathStyleNativeEffect* effect, BYTE axis) {
    std::memset(place, 0, size);
    if (!effect) return;
    const BYTE* block = effect->AxisBlock(axis);
    if (block) std::memcpy(place, block, std::min(size, effect->AxisBlockSize()));
}

// The motor reports of the rumble models.
bool StopMotorsF3(BYTE* report) {
    report[1] = 0xF3;
    return true;
}
bool InitMotorsF3(BYTE* report) {
    report[1] = 0xFA;
    report[2] = 0xFE;
    return true;
}
bool SetMotorsF3(BYTE* report, BYTE left, BYTE right) {
    report[1] = 0x51;
    report[2] = 0x00;
    report[3] = left;
    report[4] = 0x00;
    report[5] = right;
    return true;
}
bool StopMotors42(BYTE* report) {
    report[0] = 0x03;
    report[1] = 0x42;
    report[2] = 0x00;
    report[3] = 0x00;
    report[4] = 0x00;
    return true;
}
bool SetMotors42(BYTE* report, BYTE left, BYTE right) {
    report[0] = 0x03;
    report[1] = 0x42;
    report[2] = 0x00;
    report[3] = left;
    report[4] = right;
    return true;
}

} // namespace

// ---- joystick family

CJoystickSimThread::CJoystickSimThread(CVDevice* device) : CSimThread(device, Family::Joystick) {}

CJoystickSimThread::~CJoystickSimThread() {
    Stop();
}

void CJoystickSimThread::IdleSleep() {
    Sleep(kReportPeriodMs);
}

void CJoystickSimThread::ForgetDeviceState() {
    CSimThread::ForgetDeviceState();
    lastForceX_ = kNoTotalSent;
    lastForceY_ = kNoTotalSent;
    slotOwner_ = kNoOwner;
    ForgetNativeEffects(GetDevice(), this);
}

bool CJoystickSimThread::Tick() {
    TimerResolutionGuard guard;
    DWORD now = 0;
    CVDevice* device = GetDevice();
    const DWORD elapsed = BeginTick(guard, tickClock_, device, &now);
    if (!device || ForceSwitchedOff()) {
        IdleSleep();
        return true;
    }

    TickSums sums;
    {
        CVDeviceLock lock(*device);
        DWORD bestRank = 0;
        DWORD best = kNoOwner;
        for (DWORD i = 0; i < CVDevice::kEffectSlots; ++i) {
            CEffect* effect = device->GetEffect(i);
            if (!effect) continue;
            if (effect->IsSimulated()) {
                AddSimulatedForce(effect, elapsed, sums);
                continue;
            }
            const DWORD rank = effect->GetRank();
            if (rank > bestRank) {
                bestRank = rank;
                best = i;
            }
        }
        if (best != kNoOwner) {
            // The old owner is updated before it loses the slot.
            if (slotOwner_ != kNoOwner && slotOwner_ != best) {
                if (CNativeEffect* old = NativeEffectAt(device, slotOwner_)) {
                    UpdateEffect(old, elapsed);
                    old->SetForceSlot(CNativeEffect::kNoSlot);
                }
            }
            CNativeEffect* winner = NativeEffectAt(device, best);
            if (slotOwner_ != best) {
                slotOwner_ = best;
                if (winner) {
                    ForgetSentCommands(winner);
                    winner->SetForceSlot(0);
                }
            }
            if (winner) {
                winner->SetForceSlot(0);
                UpdateEffect(winner, elapsed);
            }
        }
        // Per axis: the owner may not write the axis an earlier owner loaded.
        CNativeEffect* holder = NativeEffectAt(device, slotOwner_);
        for (BYTE axis = 0; axis < 2; ++axis)
            StopSlotNobodyPlays(*this, JoystickDeviceSlotOfAxis(axis), holder);
    }

    ApplyGains(device, sums);
    const std::int32_t x = LimitForce(sums.forceX + sums.conditionX);
    const std::int32_t y = LimitForce(sums.forceY + sums.conditionY);

    bool wrote = false;
    if (x != lastForceX_ || y != lastForceY_) {
        BYTE xByte = 0;
        BYTE yByte = 0;
        ForceBytes(device, x, y, &xByte, &yByte);
        BYTE* report = ClearedScratchReport();
        if (xByte == kNoForceByte && yByte == kNoForceByte) {
            report[1] = 0x53;
        } else {
            report[1] = 0x51;
            report[2] = 0x08;
            report[3] = xByte;
            report[4] = yByte;
        }
        // A report that did not reach the device is sent again next tick.
        if (WriteReport(report, GetOutputReportLength())) {
            lastForceX_ = x;
            lastForceY_ = y;
        }
        wrote = true;
    }
    if (DrainRing() == 0 && !wrote) IdleSleep();
    guard.End();
    return true;
}

// ---- wheel family

CWheelSimThread::CWheelSimThread(CVDevice* device) : CSimThread(device, Family::Wheel) {}

CWheelSimThread::~CWheelSimThread() {
    Stop();
    inputClock_.End();
}

void CWheelSimThread::IdleSleep() {
    Sleep(kReportPeriodMs);
}

void CWheelSimThread::ForgetDeviceState() {
    CSimThread::ForgetDeviceState();
    lastForceTotal_ = kNoTotalSent;
    for (DWORD& owner : slotOwners_)
        owner = kNoOwner;
    ForgetNativeEffects(GetDevice(), this);
}

void CWheelSimThread::AssignConditionSlot(DWORD slot, DWORD /*rank*/, DWORD effectIndex,
                                          DWORD* owner, DWORD elapsed) {
    CVDevice* device = GetDevice();
    if (!device || !owner || slot >= kForceSlots) return;
    if (effectIndex == kNoOwner) {
        // The slot keeps its owner while that owner still holds it (its own
        // stop reaches the slot). An owner that moved to another slot, was
        // released or went away has left it; the end of the pass stops what
        // it left there.
        if (*owner == kNoOwner) return;
        CNativeEffect* current = NativeEffectAt(device, *owner);
        if (!current || current->GetForceSlot() != slot) *owner = kNoOwner;
        return;
    }
    if (effectIndex >= CVDevice::kEffectSlots) return;
    if (*owner != kNoOwner && *owner != effectIndex) {
        if (CNativeEffect* old = NativeEffectAt(device, *owner)) {
            old->SetForceSlot(CNativeEffect::kNoSlot);
            UpdateEffect(old, elapsed);
        }
    }
    const bool newOwner = *owner != effectIndex;
    *owner = effectIndex;
    if (CNativeEffect* effect = NativeEffectAt(device, effectIndex)) {
        if (newOwner) ForgetSentCommands(effect);
        effect->SetForceSlot(slot);
        UpdateEffect(effect, elapsed);
    }
}

bool CWheelSimThread::Tick() {
    TimerResolutionGuard guard;
    DWORD now = 0;
    CVDevice* device = GetDevice();
    const DWORD elapsed = BeginTick(guard, tickClock_, device, &now);
    if (!device || ForceSwitchedOff()) {
        IdleSleep();
        return true;
    }
    // Without input reports the wheel stands still: its velocity decays.
    if (static_cast<std::int32_t>(now - inputClock_.time - kInputSilenceMs) > 0)
        velocityX_.store(xVelocityFilter_.Push(0), std::memory_order_relaxed);

    TickSums sums;
    {
        CVDeviceLock lock(*device);
        ConditionRanking<kForceSlots> ranking;
        for (DWORD i = 0; i < CVDevice::kEffectSlots; ++i) {
            CEffect* effect = device->GetEffect(i);
            if (!effect) continue;
            if (effect->IsSimulated())
                AddSimulatedForce(effect, elapsed, sums);
            else
                ranking.Offer(effect->GetRank(), i);
        }
        for (DWORD slot = 0; slot < kForceSlots; ++slot)
            AssignConditionSlot(slot, ranking.rank[slot], ranking.index[slot], &slotOwners_[slot],
                                elapsed);
        for (DWORD slot = 0; slot < kForceSlots; ++slot)
            StopSlotNobodyPlays(*this, slot, NativeEffectAt(device, slotOwners_[slot]));
    }

    ApplyGains(device, sums);
    const std::int32_t x = LimitForce(sums.forceX + sums.conditionX);
    const std::int32_t y = LimitForce(sums.forceY + sums.conditionY);

    // A change of the Y total alone is not sent.
    bool wrote = false;
    if (x != lastForceTotal_) {
        BYTE xByte = 0;
        BYTE yByte = 0;
        ForceBytes(device, x, y, &xByte, &yByte);
        BYTE* report = ClearedScratchReport();
        if (xByte == kNoForceByte) {
            report[1] = 0x13;
        } else {
            report[1] = 0x11;
            report[2] = 0x08;
            report[3] = xByte;
            report[4] = yByte;
        }
        if (WriteReport(report, GetOutputReportLength())) lastForceTotal_ = x;
        wrote = true;
    }
    if (DrainRing() == 0 && !wrote) IdleSleep();
    guard.End();
    return true;
}

// ---- flight-system family

CNorvathSimThread::CNorvathSimThread(CVDevice* device) : CSimThread(device, Family::Norvath) {}

CNorvathSimThread::~CNorvathSimThread() {
    Stop();
}

void CNorvathSimThread::IdleSleep() {
    Sleep(kReportPeriodMs);
}

void CNorvathSimThread::WriteForcesOff() {
    // The working report keeps its centering fields for when force returns.
    BYTE* report = ClearedScratchReport();
    WriteReport(report, GetOutputReportLength());
}

void CNorvathSimThread::ForgetDeviceState() {
    CSimThread::ForgetDeviceState();
    AcquireSRWLockExclusive(&reportLock_);
    std::memset(lastSent_, 0, kReportSize);
    ReleaseSRWLockExclusive(&reportLock_);
}

void CNorvathSimThread::WriteCenteringFields(BYTE level) {
    AcquireSRWLockExclusive(&reportLock_);
    for (DWORD field : {kXCentering, kYCentering}) {
        working_[field + 1] = level;
        working_[field + 2] = 0x7F;
        working_[field + 3] = 0x46;
    }
    ReleaseSRWLockExclusive(&reportLock_);
}

void CNorvathSimThread::ClearCenteringFields() {
    AcquireSRWLockExclusive(&reportLock_);
    std::memset(working_ + kXCentering, 0, kCenteringField);
    std::memset(working_ + kYCentering, 0, kCenteringField);
    ReleaseSRWLockExclusive(&reportLock_);
}

bool CNorvathSimThread::Tick() {
    TimerResolutionGuard guard;
    DWORD now = 0;
    CVDevice* device = GetDevice();
    const DWORD elapsed = BeginTick(guard, tickClock_, device, &now);
    if (!device || ForceSwitchedOff()) {
        IdleSleep();
        return true;
    }

    TickSums sums;
    {
        CVDeviceLock lock(*device);
        ConditionRanking<kPositions> springs;
        ConditionRanking<kPositions> dampers;
        CNorvathStyleNativeEffect* effects[CVDevice::kEffectSlots] = {};
        for (DWORD i = 0; i < CVDevice::kEffectSlots; ++i) {
            CEffect* effect = device->GetEffect(i);
            if (!effect) continue;
            if (effect->IsSimulated()) {
                AddSimulatedForce(effect, elapsed, sums);
                continue;
            }
            UpdateEffect(effect, elapsed);
            auto* native = dynamic_cast<CNorvathStyleNativeEffect*>(effect);
            if (!native) continue;
            effects[i] = native;
            (native->IsDamper() ? dampers : springs).Offer(native->GetRank(), i);
        }
        auto chosen = [&](const DWORD index) {
            return index < CVDevice::kEffectSlots ? effects[index] : nullptr;
        };
        AcquireSRWLockExclusive(&reportLock_);
        for (DWORD k = 0; k < kPositions; ++k) {
            CNorvathStyleNativeEffect* spring = chosen(springs.index[k]);
            PlaceBlock(working_ + kXSprings + kSpringBlock * k, kSpringBlock, spring, 0);
            PlaceBlock(working_ + kYSprings + kSpringBlock * k, kSpringBlock, spring, 1);
            CNorvathStyleNativeEffect* damper = chosen(dampers.index[k]);
            PlaceBlock(working_ + kXDampers + kDamperBlock * k, kDamperBlock, damper, 0);
            PlaceBlock(working_ + kYDampers + kDamperBlock * k, kDamperBlock, damper, 1);
        }
        ReleaseSRWLockExclusive(&reportLock_);
    }

    ApplyGains(device, sums);
    const std::int32_t x = LimitForce(sums.forceX + sums.conditionX);
    const std::int32_t y = LimitForce(sums.forceY + sums.conditionY);

    BYTE sent[kReportSize];
    bool changed = false;
    AcquireSRWLockExclusive(&reportLock_);
    // The X force runs the other way.
    PutLittleEndian16(working_ + kXForce, -krff::MulDiv(x, 32767, kForceLimit));
    PutLittleEndian16(working_ + kYForce, krff::MulDiv(y, 32767, kForceLimit));
    if (std::memcmp(working_, lastSent_, kReportSize) != 0) {
        std::memcpy(sent, working_, kReportSize);
        changed = true;
    }
    ReleaseSRWLockExclusive(&reportLock_);

    bool wrote = false;
    if (changed) {
        // The device may have a longer output report than the working one.
        BYTE* report = ClearedScratchReport();
        std::memcpy(report, sent, kReportSize);
        const bool ok = WriteReport(report, GetOutputReportLength());
        const BYTE reportId = device->GetReportId();
        AcquireSRWLockExclusive(&reportLock_);
        // Only a report that reached the device counts as sent. The report
        // id then stands in the working report's byte 0, which the copy
        // taken before the write did not hold yet.
        if (ok) std::memcpy(lastSent_, sent, kReportSize);
        working_[0] = reportId;
        ReleaseSRWLockExclusive(&reportLock_);
        wrote = true;
    }
    if (DrainRing() == 0 && !wrote) IdleSleep();
    guard.End();
    return true;
}

void CNorvathSimThread::WriteStopReport() {
    AcquireSRWLockExclusive(&reportLock_);
    std::memset(working_, 0, kReportSize);
    ReleaseSRWLockExclusive(&reportLock_);
    BYTE* report = ClearedScratchReport();
    WriteReport(report, GetOutputReportLength());
}

// ---- rumble family

CRumbleSimThread::CRumbleSimThread(CVDevice* device) : CSimThread(device, Family::Rumble) {}

CRumbleSimThread::~CRumbleSimThread() {
    Stop();
}

void CRumbleSimThread::IdleSleep() {
    Sleep(kReportPeriodMs);
}

void CRumbleSimThread::ForgetDeviceState() {
    CSimThread::ForgetDeviceState();
    lastForceX_ = kNoTotalSent;
    lastForceY_ = kNoTotalSent;
}

bool CRumbleSimThread::StopMotors(BYTE*) {
    return false;
}

bool CRumbleSimThread::InitMotors(BYTE*) {
    return false;
}

bool CRumbleSimThread::SetMotors(BYTE*, BYTE, BYTE) {
    return false;
}

void CRumbleSimThread::WriteStopReport() {
    BYTE* report = ClearedScratchReport();
    if (StopMotors(report)) WriteReport(report, GetOutputReportLength());
}

bool CRumbleSimThread::Tick() {
    TimerResolutionGuard guard;
    DWORD now = 0;
    CVDevice* device = GetDevice();
    const DWORD elapsed = BeginTick(guard, tickClock_, device, &now);
    if (!device || ForceSwitchedOff()) {
        IdleSleep();
        return true;
    }

    std::int32_t sumX = 0;
    std::int32_t sumY = 0;
    bool playing = false;
    {
        CVDeviceLock lock(*device);
        for (DWORD i = 0; i < CVDevice::kEffectSlots; ++i) {
            CEffect* effect = device->GetEffect(i);
            if (!effect) continue;
            if (effect->IsPlaying()) playing = true;
            if (!effect->IsSimulated()) continue;
            // Every rumble force drives the motors, whatever its flag.
            UpdateEffect(effect, elapsed);
            int x = 0;
            int y = 0;
            DWORD flag = 0;
            effect->GetForce(&x, &y, &flag);
            sumX += x;
            sumY += y;
        }
    }

    CGlobalData* settings = device->GetSettings();
    std::int32_t x = LimitForce(sumX);
    std::int32_t y = LimitForce(sumY);
    if (settings) {
        const DWORD gain = settings->GetEffectiveGain();
        const DWORD threshold = settings->GetCurveThreshold();
        if (gain < threshold) {
            const auto g = static_cast<std::int32_t>(gain);
            const auto t = static_cast<std::int32_t>(threshold);
            x = LimitForce(krff::MulDiv(sumX, g, t));
            y = LimitForce(krff::MulDiv(sumY, g, t));
        } else if (gain > threshold) {
            // Limited again: the motor bytes hold twice the magnitude.
            x = LimitForce(device->ApplyForceCurve(x));
            y = LimitForce(device->ApplyForceCurve(y));
        }
    }

    bool refresh = false;
    if (--refreshCountdown_ <= 0) {
        refresh = true;
        refreshCountdown_ = kRefreshTicks;
    }
    if (x != lastForceX_ || y != lastForceY_ || refresh) {
        BYTE left = static_cast<BYTE>(std::abs(x) * 2);
        BYTE right = static_cast<BYTE>(std::abs(y) * 2);
        if (settings && settings->GetAmplitudeBasedForce()) {
            // The magnitude drives one motor: the right one for strong
            // forces, the left one for weak ones.
            const double magnitude = std::min(255.0, std::sqrt(static_cast<double>(left) * left +
                                                               static_cast<double>(right) * right));
            const DWORD threshold =
                (CheckedAmplitudeThreshold(settings->GetAmplitudeBasedForceThreshold()) * 256u) /
                10000u;
            const auto level = static_cast<BYTE>(magnitude);
            if (magnitude >= threshold) {
                right = level;
                left = 0;
            } else {
                left = level;
                right = 0;
            }
        }
        BYTE minimum = 0;
        BYTE maximum = 255;
        device->GetForceBounds(&minimum, &maximum);
        left = LimitByte(left, minimum, maximum);
        right = LimitByte(right, minimum, maximum);

        BYTE* report = ClearedScratchReport();
        const bool ok =
            (left == 0 && right == 0) ? StopMotors(report) : SetMotors(report, left, right);
        // Motors that did not get their report are sent again next tick.
        if (!ok || WriteReport(report, GetOutputReportLength())) {
            lastForceX_ = x;
            lastForceY_ = y;
        }
    }
    // The family rests only while nothing plays. While an effect plays the
    // ticks follow each other at once, and with unchanged motors the refresh
    // falls due every 16th of them, so the motor report goes out again about
    // every 8 ms, the pace of the write. This is the family's specified
    // behaviour, kept as it is.
    if (!playing) IdleSleep();
    guard.End();
    return true;
}

// ---- rumble models

CToravalRumbleSimThread::CToravalRumbleSimThread(CVDevice* device) : CRumbleSimThread(device) {}
CToravalRumbleSimThread::~CToravalRumbleSimThread() {
    Stop();
}
bool CToravalRumbleSimThread::StopMotors(BYTE* report) {
    return StopMotorsF3(report);
}
bool CToravalRumbleSimThread::InitMotors(BYTE* report) {
    return InitMotorsF3(report);
}
bool CToravalRumbleSimThread::SetMotors(BYTE* report, BYTE left, BYTE right) {
    return SetMotorsF3(report, left, right);
}

CTolvanRumbleSimThread::CTolvanRumbleSimThread(CVDevice* device) : CRumbleSimThread(device) {}
CTolvanRumbleSimThread::~CTolvanRumbleSimThread() {
    Stop();
}
bool CTolvanRumbleSimThread::StopMotors(BYTE* report) {
    return StopMotorsF3(report);
}
bool CTolvanRumbleSimThread::InitMotors(BYTE* report) {
    return InitMotorsF3(report);
}
bool CTolvanRumbleSimThread::SetMotors(BYTE* report, BYTE left, BYTE right) {
    return SetMotorsF3(report, left, right);
}

COmbrelRumbleSimThread::COmbrelRumbleSimThread(CVDevice* device) : CRumbleSimThread(device) {}
COmbrelRumbleSimThread::~COmbrelRumbleSimThread() {
    Stop();
}
bool COmbrelRumbleSimThread::StopMotors(BYTE* report) {
    return StopMotorsF3(report);
}
bool COmbrelRumbleSimThread::InitMotors(BYTE* report) {
    return InitMotorsF3(report);
}
bool COmbrelRumbleSimThread::SetMotors(BYTE* report, BYTE left, BYTE right) {
    return SetMotorsF3(report, left, right);
}

CWembryRumbleSimThread::CWembryRumbleSimThread(CVDevice* device) : CRumbleSimThread(device) {}
CWembryRumbleSimThread::~CWembryRumbleSimThread() {
    Stop();
}
bool CWembryRumbleSimThread::StopMotors(BYTE* report) {
    return StopMotors42(report);
}
bool CWembryRumbleSimThread::SetMotors(BYTE* report, BYTE left, BYTE right) {
    return SetMotors42(report, left, right);
}

CIlvaneRumbleSimThread::CIlvaneRumbleSimThread(CVDevice* device) : CRumbleSimThread(device) {}
CIlvaneRumbleSimThread::~CIlvaneRumbleSimThread() {
    Stop();
}
bool CIlvaneRumbleSimThread::StopMotors(BYTE* report) {
    return StopMotors42(report);
}
bool CIlvaneRumbleSimThread::SetMotors(BYTE* report, BYTE left, BYTE right) {
    return SetMotors42(report, left, right);
}
