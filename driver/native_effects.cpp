/*
 * Turns DirectInput spring and damper conditions into the bytes the devices take. SetParameters
 * scales the copied conditions and runs Update, which lets CEffect handle the time and then routes
 * the conditions to a per-class writer. Joystick classes keep one command per axis in fixed device
 * slots, and wheel classes keep one command in the force slot they were given. These commands go
 * to the simulation thread's queue only when they differ from the last one it accepted. The
 * flight-system classes queue nothing and fill a memory block per axis instead.
 */
#include "driver/native_effects.h"

#include "driver/global_data.h"
#include "driver/muldiv.h"
#include "driver/sim_thread.h"
#include "driver/vdevice.h"

#include <algorithm>
#include <cstring>

namespace {

std::int64_t Abs64(std::int64_t v) {
    return v < 0 ? -v : v;
}

// (value * gain) / 10000 rounded as MulDiv does, in 64 bits, so that no
// input from the caller can overflow.
std::int64_t ScaleByGain(std::int64_t value, std::int32_t gain) {
    // Halves go away from zero: 5 at gain 5000 is 2.5 and gives 3, and -5 gives -3.
    const std::int64_t product = value * gain;
    const std::int64_t quotient = product / 10000;
    const std::int64_t remainder = Abs64(product % 10000);
    return remainder * 2 >= 10000 ? quotient + (product < 0 ? -1 : 1) : quotient;
}

std::int32_t Clamp(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

struct AxisTriple {
    DWORD minimum;
    DWORD center;
    DWORD maximum;
};

// Axis 0 is X, any other value Y. Without a thread the 8-bit default range is used.
AxisTriple TripleOf(CSimThread* thread, BYTE axis) {
    AxisCalibration c{0, 128, 255, 0, 128, 255};
    if (thread) thread->GetAxisCalibration(&c);
    return axis ? AxisTriple{static_cast<DWORD>(c.yMin), static_cast<DWORD>(c.yCenter),
                             static_cast<DWORD>(c.yMax)}
                : AxisTriple{static_cast<DWORD>(c.xMin), static_cast<DWORD>(c.xCenter),
                             static_cast<DWORD>(c.xMax)};
}

// The values every slot command is built from.
struct CommandValues {
    // Coefficients after the gain, and a sign flag that is 1 for a negative one: -8000 at gain
    // 5000 gives -4000 and 1. The commands carry magnitude and sign apart.
    std::int32_t kP;
    std::int32_t kN;
    BYTE sP;
    BYTE sN;
};

CommandValues ValuesOf(const DICONDITION& c, DWORD gain) {
    const auto g = static_cast<std::int32_t>(gain);
    CommandValues v;
    v.kP = krff::MulDiv(c.lPositiveCoefficient, g, 10000);
    v.kN = krff::MulDiv(c.lNegativeCoefficient, g, 10000);
    v.sP = v.kP < 0 ? 1 : 0;
    v.sN = v.kN < 0 ? 1 : 0;
    return v;
}

// INT32_MIN has no positive counterpart in 32 bits, so it becomes INT32_MAX.
std::int32_t Magnitude(std::int32_t k) {
    return k == INT32_MIN ? INT32_MAX : (k < 0 ? -k : k);
}

// The 4-bit coefficient of the high-resolution commands.
BYTE Coefficient4(std::int32_t k) {
    // 10000 gives 15, and 5000 gives 7.5, rounded to 8. Larger magnitudes stay at 15.
    return static_cast<BYTE>(Clamp(krff::MulDiv(Magnitude(k), 15, 10000), 0, 15));
}

// The low-resolution device reads 5 and 6 the other way round.
BYTE SwapFiveSix(std::int32_t k3) {
    return static_cast<BYTE>(k3 == 5 ? 6 : k3 == 6 ? 5 : k3);
}

// A coefficient of 8000 scales to 5.6, rounds to 6 and is sent as 5.
BYTE DamperCoefficient3(std::int32_t k) {
    return SwapFiveSix(Clamp(krff::MulDiv(Magnitude(k), 7, 10000), 0, 7));
}

// Below 1000 the spring is off. From there to 10000 the result climbs from boost to 7: with no
// boost 5500 gives 4500 * 7 / 9000 = 3.5, so 4, and with a boost of 3 a magnitude of 1000 already
// gives 3. The swap comes last, on the clamped value.
BYTE SpringCoefficient3(std::int32_t k, std::int32_t boost) {
    const std::int32_t m = Magnitude(k);
    if (m < 1000) return 0;
    return SwapFiveSix(Clamp(boost + krff::MulDiv(m - 1000, 7 - boost, 9000), 0, 7));
}

// Dead half-width and offset of a spring in the axis range.
struct SpringLimits {
    // Both are axis positions with the centre added in, the two ends of the dead band.
    std::int64_t lower;
    std::int64_t upper;
};

// The dead band is a share of the full range and is halved to reach to either side; the offset is
// a share of half the range. On 0 to 65535 with centre 32768, a dead band of 2000 gives 13107 / 2
// = 6553 and an offset of 1000 gives 3277, so the limits are 29492 and 42598. Sums are made in 64
// bits so that extreme input cannot overflow.
SpringLimits LimitsOf(const DICONDITION& c, const AxisTriple& t, bool hiResWheel) {
    const DWORD range = t.maximum - t.minimum;
    const std::int32_t dead =
        krff::MulDiv(c.lDeadBand, static_cast<std::int32_t>(range), 10000) / 2;
    const DWORD half = hiResWheel ? (range + 1) >> 1 : range >> 1;
    const std::int32_t offset = krff::MulDiv(c.lOffset, static_cast<std::int32_t>(half), 10000);
    const auto center = static_cast<std::int32_t>(t.center);
    return {static_cast<std::int64_t>(offset) - dead + center,
            static_cast<std::int64_t>(offset) + dead + center};
}

// Keeps the high byte of a 16-bit position: 29492 gives 115. Negative positions give 0 and those
// above 65535 give 255.
BYTE ByteLimit(std::int64_t v) {
    // Arithmetic shift, then the byte range.
    return static_cast<BYTE>(std::clamp<std::int64_t>(v >> 8, 0, 255));
}

// Low byte first, in two's complement: -2 is stored as FE FF.
void PutLe16(BYTE* at, std::int32_t v) {
    at[0] = static_cast<BYTE>(v & 0xFF);
    at[1] = static_cast<BYTE>((v >> 8) & 0xFF);
}

} // namespace

// ---- SlotCommand ----

void SlotCommand::SendIfChanged(CSimThread* thread, DWORD slot) {
    // lastSent changes only once the queue has taken the command, so a refused one still differs
    // and is tried again at the next update.
    if (std::memcmp(buffer, lastSent, kLength) == 0) return;
    if (thread && thread->QueueSlotCommand(slot, true, buffer, kLength))
        std::memcpy(lastSent, buffer, kLength);
}

void SlotCommand::SendStop(CSimThread* thread, DWORD slot) {
    // Only the first byte is replaced and compared, so a stop already sent is not repeated. As
    // lastSent then holds the stop byte, loading the same condition again counts as a change and
    // goes out.
    buffer[0] = SlotStopByte(slot);
    if (buffer[0] == lastSent[0]) return;
    if (thread && thread->QueueSlotCommand(slot, false, buffer, kLength))
        std::memcpy(lastSent, buffer, kLength);
}

// The loads built in this code have a non-zero second byte, so after this the next one is sure to
// differ and be sent.
void SlotCommand::ForgetSent() {
    std::memset(lastSent, 0, kLength);
}

// ---- shared helpers ----

namespace krff {

// Works in place on a condition that must not be null. At gain 5000 a saturation of 8000 becomes
// 4000. A saturation that is 0 after scaling becomes 10000, the full force, and coefficients are
// held within 10000 either way.
void ScaleCondition(DICONDITION* c, std::int32_t gain) {
    auto saturation = [gain](DWORD s) {
        const std::int64_t scaled = std::min<std::int64_t>(ScaleByGain(s, gain), 10000);
        return static_cast<DWORD>(scaled == 0 ? 10000 : scaled);
    };
    c->dwPositiveSaturation = saturation(c->dwPositiveSaturation);
    c->dwNegativeSaturation = saturation(c->dwNegativeSaturation);
    c->lPositiveCoefficient = Clamp(ScaleByGain(c->lPositiveCoefficient, gain), -10000, 10000);
    c->lNegativeCoefficient = Clamp(ScaleByGain(c->lNegativeCoefficient, gain), -10000, 10000);
}

// Strength in percent of the full 20000 per condition. Each side counts its coefficient or its
// gain-scaled saturation, whichever is smaller. One condition with both coefficients 5000 and both
// saturations 10000 at gain 4000 gives 4000 + 4000, so 40. No conditions rank 0.
DWORD SpringRank(const DICONDITION* c, DWORD count, DWORD gain) {
    if (!c || count == 0) return 0;
    const auto g = static_cast<std::int32_t>(gain);
    std::int64_t sum = 0;
    for (DWORD i = 0; i < count; ++i) {
        const auto satP = static_cast<std::int32_t>(c[i].dwPositiveSaturation);
        const auto satN = static_cast<std::int32_t>(c[i].dwNegativeSaturation);
        sum += std::min(Abs64(c[i].lPositiveCoefficient), Abs64(krff::MulDiv(satP, g, 10000)));
        sum += std::min(Abs64(c[i].lNegativeCoefficient), Abs64(krff::MulDiv(satN, g, 10000)));
    }
    return static_cast<DWORD>(
        krff::MulDiv(Clamp(sum, 0, INT32_MAX), 100, static_cast<std::int32_t>(count * 20000)));
}

// Here the gain scales the coefficients and saturation plays no part: both at 5000 with gain 4000
// give 2000 + 2000 of 20000, so 20.
DWORD DamperRank(const DICONDITION* c, DWORD count, DWORD gain) {
    if (!c || count == 0) return 0;
    const auto g = static_cast<std::int32_t>(gain);
    std::int64_t sum = 0;
    for (DWORD i = 0; i < count; ++i) {
        sum += Abs64(krff::MulDiv(c[i].lPositiveCoefficient, g, 10000));
        sum += Abs64(krff::MulDiv(c[i].lNegativeCoefficient, g, 10000));
    }
    return static_cast<DWORD>(
        krff::MulDiv(Clamp(sum, 0, INT32_MAX), 100, static_cast<std::int32_t>(count * 20000)));
}

} // namespace krff

// ---- CNativeEffect ----

CNativeEffect::CNativeEffect() : CEffect(BlockKind::Condition) {}

// The update with no time elapsed makes new parameters take effect at once instead of at the next
// tick. The base's result is returned whatever that update did.
HRESULT CNativeEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    const HRESULT hr = CEffect::SetParameters(flags, params);
    ScaleCopiedConditions();
    DWORD none = 0;
    Update(&none);
    return hr;
}

// A slot and the record of sent commands belong to one thread, so both are dropped on a change.
// The comparison has to come before the base call takes the new thread.
void CNativeEffect::SetSimThread(CSimThread* thread) {
    if (thread != simThread_) {
        forceSlot_ = kNoSlot;
        ForgetSentCommands();
    }
    CEffect::SetSimThread(thread);
}

// An out-of-range slot is stored as kNoSlot, which makes later updates send nothing.
void CNativeEffect::SetForceSlot(DWORD slot) {
    forceSlot_ = slot < CSimThread::kDeviceSlots ? slot : kNoSlot;
}

bool CNativeEffect::LoadsDeviceSlot(DWORD) const {
    return false;
}

// ---- ranks ----

DWORD CSpringEffect::GetRank() {
    if (!playing_) return 0;
    return krff::SpringRank(Condition(0), ConditionCount(), params_.gain);
}

DWORD CDamperEffect::GetRank() {
    if (!playing_) return 0;
    return krff::DamperRank(Condition(0), ConditionCount(), params_.gain);
}

// The general spring has no byte format; the device-specific classes override this, as the damper
// ones do below.
HRESULT CSpringEffect::WriteConditionReport(BYTE, const DICONDITION*, DWORD, DWORD, DWORD) {
    return E_NOTIMPL;
}

HRESULT CDamperEffect::WriteConditionReport(BYTE, const DICONDITION*) {
    return E_NOTIMPL;
}

// ---- joystick classes ----

namespace {

// Whether an update sends: playing with no delay left and holding a slot.
// A stopped effect that still holds its slot sends its stop again, which
// costs nothing once the stop went out and mends a stop the ring refused.
enum class Sends { Nothing, Conditions, Stops };

// The slot is tested first, since nothing can be sent without one. A stopped effect sends its stop
// even with delay left, while a playing one waits in silence until the delay is over.
Sends WhatToSend(DWORD playing, DWORD startDelayLeft, DWORD forceSlot) {
    if (forceSlot == CNativeEffect::kNoSlot) return Sends::Nothing;
    if (!playing) return Sends::Stops;
    return startDelayLeft ? Sends::Nothing : Sends::Conditions;
}

// The X command in device slot 0, the Y command in device slot 2.
bool JoystickLoads(const SlotCommand (&commands)[2], DWORD deviceSlot) {
    if (deviceSlot == JoystickDeviceSlotOfAxis(0)) return commands[0].Loads(deviceSlot);
    if (deviceSlot == JoystickDeviceSlotOfAxis(1)) return commands[1].Loads(deviceSlot);
    return false;
}

} // namespace

// A null condition makes the writer send the slot's stop. The result is S_OK even when the queue
// refuses it, because Update sends the stop again while the slot is held.
HRESULT CJoystickSpringEffect::Stop() {
    playing_ = 0;
    if (forceSlot_ != kNoSlot) {
        WriteConditionReport(0, nullptr, 0, 0, 0);
        WriteConditionReport(1, nullptr, 0, 0, 0);
    }
    return S_OK;
}

// CEffect::Update comes first, so the choice rests on the state after the elapsed time. The
// calibration is fetched for each condition on each update, so a changed axis range alters the
// bytes and is sent without new parameters.
DWORD CJoystickSpringEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    switch (WhatToSend(playing_, startDelayLeft_, forceSlot_)) {
    case Sends::Nothing: break;
    case Sends::Stops:
        WriteConditionReport(0, nullptr, 0, 0, 0);
        WriteConditionReport(1, nullptr, 0, 0, 0);
        break;
    case Sends::Conditions:
        RouteConditions(true, [this](BYTE axis, const DICONDITION* c) {
            const AxisTriple t = TripleOf(simThread_, axis);
            WriteConditionReport(axis, c, t.minimum, t.center, t.maximum);
        });
        break;
    }
    return 1;
}

// Called when the thread changes, so that both axes are loaded afresh.
void CJoystickSpringEffect::ForgetSentCommands() {
    commands_[0].ForgetSent();
    commands_[1].ForgetSent();
}

bool CJoystickSpringEffect::LoadsDeviceSlot(DWORD deviceSlot) const {
    return JoystickLoads(commands_, deviceSlot);
}

// Sends the dead band ends as bytes, both coefficients in one byte with the positive one in the
// high nibble, the signs laid out the same way, and the positive saturation on 0 to 255. After the
// gain, coefficients of 10000 and 5000 give 15 * 16 + 8 = 0xF8.
HRESULT CHiResJoystickSpringEffect::WriteConditionReport(BYTE axis, const DICONDITION* c,
                                                         DWORD minimum, DWORD center,
                                                         DWORD maximum) {
    SlotCommand& cmd = commands_[axis ? 1 : 0];
    const DWORD slot = JoystickDeviceSlotOfAxis(axis);
    if (!c) {
        cmd.SendStop(simThread_, slot);
        return S_OK;
    }
    const CommandValues v = ValuesOf(*c, params_.gain);
    const SpringLimits limits = LimitsOf(*c, {minimum, center, maximum}, false);
    cmd.buffer[0] = SlotLoadByte(slot);
    cmd.buffer[1] = 0x0B;
    cmd.buffer[2] = ByteLimit(limits.lower);
    cmd.buffer[3] = ByteLimit(limits.upper);
    cmd.buffer[4] = static_cast<BYTE>(Coefficient4(v.kP) * 16 + Coefficient4(v.kN));
    cmd.buffer[5] = static_cast<BYTE>(v.sP * 16 + v.sN);
    cmd.buffer[6] = static_cast<BYTE>(Clamp(
        krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 255, 10000), 0, 255));
    cmd.SendIfChanged(simThread_, slot);
    return S_OK;
}

// Coarser than the high-resolution form: 3-bit coefficients, and a saturation in percent that the
// centering spring setting can lower further.
HRESULT CLowResJoystickSpringEffect::WriteConditionReport(BYTE axis, const DICONDITION* c,
                                                          DWORD minimum, DWORD center,
                                                          DWORD maximum) {
    SlotCommand& cmd = commands_[axis ? 1 : 0];
    const DWORD slot = JoystickDeviceSlotOfAxis(axis);
    if (!c) {
        cmd.SendStop(simThread_, slot);
        return S_OK;
    }
    const CommandValues v = ValuesOf(*c, params_.gain);
    const SpringLimits limits = LimitsOf(*c, {minimum, center, maximum}, false);
    // A value of 12500 gives 2500 * 3 / 5000 = 1.5, so a boost of 2.
    const std::int32_t g = GainSourceValue();
    // A gain source above 100 % stiffens the coarse coefficient a little.
    const std::int32_t boost = g > 10000 ? krff::MulDiv(g - 10000, 3, 5000) : 0;
    std::int32_t clip =
        Clamp(krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 100, 10000), 0, 255);
    // The cap is skipped when both coefficients are negative. Otherwise a centering state of 31
    // limits the clip to 70, and a state of 1 leaves the full 100. Holding the state to 101 keeps
    // the cap from going below 0.
    if (!(v.kP < 0 && v.kN < 0) && simThread_) {
        CVDevice* device = simThread_->GetDevice();
        CGlobalData* settings = device ? device->GetSettings() : nullptr;
        if (settings) {
            const std::int32_t state = static_cast<std::int32_t>(
                std::min<std::uint32_t>(settings->GetCenteringSpringState(), 101));
            if (clip > 101 - state) clip = 101 - state;
        }
    }
    cmd.buffer[0] = SlotLoadByte(slot);
    cmd.buffer[1] = 0x01;
    // The lower limit belongs to the negative coefficient and the upper one to the positive. A
    // side too weak to get a coefficient has its limit moved to the end of the axis.
    cmd.buffer[2] = Magnitude(v.kN) < 1000 ? 0 : ByteLimit(limits.lower);
    cmd.buffer[3] = Magnitude(v.kP) < 1000 ? 255 : ByteLimit(limits.upper);
    cmd.buffer[4] =
        static_cast<BYTE>(SpringCoefficient3(v.kP, boost) * 16 + SpringCoefficient3(v.kN, boost));
    cmd.buffer[5] = static_cast<BYTE>(v.sP * 16 + v.sN);
    cmd.buffer[6] = static_cast<BYTE>(clip);
    cmd.SendIfChanged(simThread_, slot);
    return S_OK;
}

HRESULT CJoystickDamperEffect::Stop() {
    playing_ = 0;
    if (forceSlot_ != kNoSlot) {
        WriteConditionReport(0, nullptr);
        WriteConditionReport(1, nullptr);
    }
    return S_OK;
}

// As for the spring, but a damper has no positions, so no calibration is fetched.
DWORD CJoystickDamperEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    switch (WhatToSend(playing_, startDelayLeft_, forceSlot_)) {
    case Sends::Nothing: break;
    case Sends::Stops:
        WriteConditionReport(0, nullptr);
        WriteConditionReport(1, nullptr);
        break;
    case Sends::Conditions:
        RouteConditions(false,
                        [this](BYTE axis, const DICONDITION* c) { WriteConditionReport(axis, c); });
        break;
    }
    return 1;
}

void CJoystickDamperEffect::ForgetSentCommands() {
    commands_[0].ForgetSent();
    commands_[1].ForgetSent();
}

bool CJoystickDamperEffect::LoadsDeviceSlot(DWORD deviceSlot) const {
    return JoystickLoads(commands_, deviceSlot);
}

namespace {

// Bytes 1-6 of a damper command.
void FillDamper(SlotCommand& cmd, BYTE type, BYTE kN, BYTE sN, BYTE kP, BYTE sP) {
    // Byte 0 is left to the caller. The negative side comes first here, unlike in the spring
    // commands.
    cmd.buffer[1] = type;
    cmd.buffer[2] = kN;
    cmd.buffer[3] = sN;
    cmd.buffer[4] = kP;
    cmd.buffer[5] = sP;
    cmd.buffer[6] = 0x01;
}

// Shared by the joystick and wheel dampers, which differ only in the command and slot they pass.
void WriteHiResDamper(SlotCommand& cmd, CSimThread* thread, DWORD slot, const DICONDITION* c,
                      DWORD gain) {
    if (!c) {
        cmd.SendStop(thread, slot);
        return;
    }
    const CommandValues v = ValuesOf(*c, gain);
    cmd.buffer[0] = SlotLoadByte(slot);
    FillDamper(cmd, 0x0C, Coefficient4(v.kN), v.sN, Coefficient4(v.kP), v.sP);
    cmd.SendIfChanged(thread, slot);
}

// Same steps with 3-bit coefficients, which pass through the swap of 5 and 6.
void WriteLowResDamper(SlotCommand& cmd, CSimThread* thread, DWORD slot, const DICONDITION* c,
                       DWORD gain) {
    if (!c) {
        cmd.SendStop(thread, slot);
        return;
    }
    const CommandValues v = ValuesOf(*c, gain);
    cmd.buffer[0] = SlotLoadByte(slot);
    FillDamper(cmd, 0x02, DamperCoefficient3(v.kN), v.sN, DamperCoefficient3(v.kP), v.sP);
    cmd.SendIfChanged(thread, slot);
}

} // namespace

HRESULT CHiResJoystickDamperEffect::WriteConditionReport(BYTE axis, const DICONDITION* c) {
    WriteHiResDamper(commands_[axis ? 1 : 0], simThread_, JoystickDeviceSlotOfAxis(axis), c,
                     params_.gain);
    return S_OK;
}

HRESULT CLowResJoystickDamperEffect::WriteConditionReport(BYTE axis, const DICONDITION* c) {
    WriteLowResDamper(commands_[axis ? 1 : 0], simThread_, JoystickDeviceSlotOfAxis(axis), c,
                      params_.gain);
    return S_OK;
}

// ---- wheel classes ----

HRESULT CWheelSpringEffect::Stop() {
    playing_ = 0;
    if (forceSlot_ != kNoSlot)
        WriteConditionReport(static_cast<BYTE>(forceSlot_), nullptr, 0, 0, 0);
    return S_OK;
}

DWORD CWheelSpringEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    // kNoSlot may not survive the cut to a byte, but WhatToSend tests the full value and the byte
    // is then not used.
    const auto slot = static_cast<BYTE>(forceSlot_);
    switch (WhatToSend(playing_, startDelayLeft_, forceSlot_)) {
    case Sends::Nothing: break;
    case Sends::Stops: WriteConditionReport(slot, nullptr, 0, 0, 0); break;
    case Sends::Conditions: {
        // A wheel has one command, so the X axis range serves for whichever condition is routed.
        const AxisTriple t = TripleOf(simThread_, 0);
        RouteWheelConditions([&](const DICONDITION* c) {
            WriteConditionReport(slot, c, t.minimum, t.center, t.maximum);
        });
        break;
    }
    }
    return 1;
}

HRESULT CHiResWheelSpringEffect::WriteConditionReport(BYTE slot, const DICONDITION* c,
                                                      DWORD minimum, DWORD center, DWORD maximum) {
    if (!c) {
        command_.SendStop(simThread_, slot);
        return S_OK;
    }
    const CommandValues v = ValuesOf(*c, params_.gain);
    const SpringLimits limits = LimitsOf(*c, {minimum, center, maximum}, true);
    // Limits are cut to 11 bits: 29492 gives 921 and 42598 gives 1331. The upper 8 bits, 115 and
    // 166, go into bytes 2 and 3, and the lower 3 bits into byte 5.
    const auto lower = static_cast<unsigned>(std::clamp<std::int64_t>(limits.lower, 0, 65535) >> 5);
    const auto upper = static_cast<unsigned>(std::clamp<std::int64_t>(limits.upper, 0, 65535) >> 5);
    BYTE* b = command_.buffer;
    b[0] = SlotLoadByte(slot);
    b[1] = 0x0B;
    b[2] = static_cast<BYTE>(lower >> 3);
    b[3] = static_cast<BYTE>(upper >> 3);
    b[4] = static_cast<BYTE>(Coefficient4(v.kP) * 16 + Coefficient4(v.kN));
    // With the low bits 3 and 1 from those limits and no negative coefficient this is 3 * 32 + 1 *
    // 2 = 98.
    b[5] = static_cast<BYTE>((upper & 7) * 32 + v.sP * 16 + (lower & 7) * 2 + v.sN);
    b[6] = static_cast<BYTE>(Clamp(
        krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 255, 10000), 0, 255));
    command_.SendIfChanged(simThread_, slot);
    return S_OK;
}

// Same layout as the low-resolution joystick spring, but with no boost and no cap from the
// centering spring setting.
HRESULT CLowResWheelSpringEffect::WriteConditionReport(BYTE slot, const DICONDITION* c,
                                                       DWORD minimum, DWORD center, DWORD maximum) {
    if (!c) {
        command_.SendStop(simThread_, slot);
        return S_OK;
    }
    const CommandValues v = ValuesOf(*c, params_.gain);
    const SpringLimits limits = LimitsOf(*c, {minimum, center, maximum}, false);
    BYTE* b = command_.buffer;
    b[0] = SlotLoadByte(slot);
    b[1] = 0x01;
    b[2] = Magnitude(v.kN) < 1000 ? 0 : ByteLimit(limits.lower);
    b[3] = Magnitude(v.kP) < 1000 ? 255 : ByteLimit(limits.upper);
    b[4] = static_cast<BYTE>(SpringCoefficient3(v.kP, 0) * 16 + SpringCoefficient3(v.kN, 0));
    b[5] = static_cast<BYTE>(v.sP * 16 + v.sN);
    b[6] = static_cast<BYTE>(Clamp(
        krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 100, 10000), 0, 255));
    command_.SendIfChanged(simThread_, slot);
    return S_OK;
}

HRESULT CWheelDamperEffect::Stop() {
    playing_ = 0;
    if (forceSlot_ != kNoSlot) WriteConditionReport(static_cast<BYTE>(forceSlot_), nullptr);
    return S_OK;
}

DWORD CWheelDamperEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    const auto slot = static_cast<BYTE>(forceSlot_);
    switch (WhatToSend(playing_, startDelayLeft_, forceSlot_)) {
    case Sends::Nothing: break;
    case Sends::Stops: WriteConditionReport(slot, nullptr); break;
    case Sends::Conditions:
        RouteWheelConditions([&](const DICONDITION* c) { WriteConditionReport(slot, c); });
        break;
    }
    return 1;
}

HRESULT CHiResWheelDamperEffect::WriteConditionReport(BYTE slot, const DICONDITION* c) {
    WriteHiResDamper(command_, simThread_, slot, c, params_.gain);
    return S_OK;
}

HRESULT CLowResWheelDamperEffect::WriteConditionReport(BYTE slot, const DICONDITION* c) {
    WriteLowResDamper(command_, simThread_, slot, c, params_.gain);
    return S_OK;
}

// ---- flight-system classes ----

CNorvathStyleNativeEffect::CNorvathStyleNativeEffect() : CEffect(BlockKind::Condition) {}

// Same sequence as in CNativeEffect, but the update fills memory blocks, so neither slot nor queue
// is involved.
HRESULT CNorvathStyleNativeEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    const HRESULT hr = CEffect::SetParameters(flags, params);
    ScaleCopiedConditions();
    DWORD none = 0;
    Update(&none);
    return hr;
}

// Blocks are rewritten only while the effect plays with no delay left; otherwise they keep their
// last contents.
DWORD CNorvathStyleSpringEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (playing_ && startDelayLeft_ == 0)
        RouteConditions(true, [this](BYTE axis, const DICONDITION* c) { WriteAxisBlock(axis, c); });
    return 1;
}

DWORD CNorvathStyleSpringEffect::GetRank() {
    if (!playing_) return 0;
    return krff::SpringRank(Condition(0), ConditionCount(), params_.gain);
}

// Positions are signed and relative to the centre, so no calibration is needed. An offset of 1000
// gives 3277 and a dead band of 2000 gives 6553, so the ends are -3276 and 9830, stored as 34 F3
// and 66 26. Coefficients are signed bytes: -5000 gives -64. A null condition leaves the block all
// zero.
HRESULT CNorvathStyleSpringEffect::WriteAxisBlock(BYTE axis, const DICONDITION* c) {
    BYTE* block = blocks_[axis ? 1 : 0];
    std::memset(block, 0, kBlockSize);
    if (!c) return S_OK;
    const CommandValues v = ValuesOf(*c, params_.gain);
    const std::int32_t offset = krff::MulDiv(c->lOffset, 32767, 10000);
    const std::int32_t dead = krff::MulDiv(c->lDeadBand, 65535, 10000) / 2;
    PutLe16(block + 0, offset - dead);
    PutLe16(block + 2, offset + dead);
    block[4] = static_cast<BYTE>(krff::MulDiv(v.kN, 127, 10000));
    block[5] = static_cast<BYTE>(krff::MulDiv(v.kP, 127, 10000));
    PutLe16(block + 6,
            krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 32767, 10000));
    return S_OK;
}

DWORD CNorvathStyleDamperEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (playing_ && startDelayLeft_ == 0)
        RouteConditions(false,
                        [this](BYTE axis, const DICONDITION* c) { WriteAxisBlock(axis, c); });
    return 1;
}

DWORD CNorvathStyleDamperEffect::GetRank() {
    if (!playing_) return 0;
    return krff::DamperRank(Condition(0), ConditionCount(), params_.gain);
}

// A shorter layout without positions: two signed coefficient bytes, negative side first, then the
// saturation, where 10000 is stored as FF 7F. The rest of the block stays zero.
HRESULT CNorvathStyleDamperEffect::WriteAxisBlock(BYTE axis, const DICONDITION* c) {
    BYTE* block = blocks_[axis ? 1 : 0];
    std::memset(block, 0, kBlockSize);
    if (!c) return S_OK;
    const CommandValues v = ValuesOf(*c, params_.gain);
    block[0] = static_cast<BYTE>(krff::MulDiv(v.kN, 127, 10000));
    block[1] = static_cast<BYTE>(krff::MulDiv(v.kP, 127, 10000));
    PutLe16(block + 2,
            krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 32767, 10000));
    return S_OK;
}
