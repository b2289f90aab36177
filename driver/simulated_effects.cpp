/*
 * Computes the forces of effects that the host plays itself, as a pair x_ and y_ held by the
 * effect. SetParameters converts freshly copied parameter blocks to the units the arithmetic here
 * uses, Update recomputes the pair, and GetForce hands it out limited to kForceLimit. Constant,
 * ramp and periodic effects derive one signed value from elapsed time and project it on the axes.
 * The spring and damper instead read the position and velocity that CSimThread keeps, and route
 * the force of each condition to an axis. The rumble spring reads no position: it derives motor
 * strengths from the condition's offset and the settings of the thread's device.
 */
#include "driver/simulated_effects.h"

#include "driver/global_data.h"
#include "driver/muldiv.h"
#include "driver/native_effects.h"
#include "driver/sim_thread.h"
#include "driver/vdevice.h"

#include <algorithm>

namespace {

// Takes 64 bits so that callers can pass sums and products that would overflow 32 bits; they
// saturate here instead of wrapping.
std::int32_t Limit(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

// INT32_MIN has no positive counterpart and negating it is undefined, so it becomes INT32_MAX.
std::int32_t Abs32(std::int32_t v) {
    return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
}

// Null when the thread, its device or the device's settings are absent; the rumble getters below
// turn that into 0.
CGlobalData* SettingsOf(CSimThread* thread) {
    CVDevice* device = thread ? thread->GetDevice() : nullptr;
    return device ? device->GetSettings() : nullptr;
}

} // namespace

// ---- CSimulatedEffect ----

CSimulatedEffect::CSimulatedEffect(BlockKind kind, DWORD gainCurveFlag)
    : CEffect(kind), gainCurveFlag_(gainCurveFlag) {}

HRESULT CSimulatedEffect::Stop() {
    // Clearing the pair keeps the last force from lingering in x_ and y_, which the Update methods
    // leave untouched while the effect is not computing.
    CEffect::Stop();
    x_ = 0;
    y_ = 0;
    return S_OK;
}

// An effect that is not computing reports zeros whatever x_ and y_ still hold. The limit is
// applied to the values handed out, not to the stored ones, and the damper relies on it because
// its own result is bounded only to 32 bits. Each out pointer may be null.
HRESULT CSimulatedEffect::GetForce(int* x, int* y, DWORD* gainCurveFlag) {
    const bool reports = Computing();
    if (x) *x = reports ? Limit(x_, -kForceLimit, kForceLimit) : 0;
    if (y) *y = reports ? Limit(y_, -kForceLimit, kForceLimit) : 0;
    if (gainCurveFlag) *gainCurveFlag = reports ? gainCurveFlag_ : 0;
    return S_OK;
}

// Spreads one signed value over x_ and y_ along the effect's direction, which is a single angle
// for polar effects and is taken from the Cartesian direction otherwise.
void CSimulatedEffect::Project(int v) {
    if (params_.flags & DIEFF_POLAR)
        ProjectOnAxes(v, PolarAngle(), &x_, &y_, kForceLimit);
    else
        ProjectCartesian(v, 0, 0, &x_, &y_, 1, kForceLimit);
}

// ---- constant, ramp, custom ----

DWORD CConstantEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (!Computing() || !params_.typeSpecific) return 1;
    const auto* block = reinterpret_cast<const DICONSTANTFORCE*>(params_.typeSpecific.get());
    const auto gain = static_cast<std::int32_t>(params_.gain);
    // The envelope shapes the magnitude first, then the gain scales it in ten-thousandths: 8000
    // after the envelope at gain 5000 gives 4000.
    Project(krff::MulDiv(ApplyEnvelope(block->lMagnitude), gain, 10000));
    return 1;
}

DWORD CRampEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (!Computing() || !params_.typeSpecific) return 1;
    const auto* block = reinterpret_cast<const DIRAMPFORCE*>(params_.typeSpecific.get());
    const auto gain = static_cast<std::int32_t>(params_.gain);
    // Signed 32-bit throughout, wrapping as the device arithmetic does; an
    // INFINITE duration enters as -1.
    const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(block->lEnd) -
                                                static_cast<std::uint32_t>(block->lStart));
    // Linear interpolation from lStart to lEnd; elapsed_ and the duration must be in the same
    // unit. From -10000 to 10000 the span is 20000, so a quarter of the way through r is -10000 +
    // 5000 = -5000.
    const auto r = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(block->lStart) +
        static_cast<std::uint32_t>(krff::MulDiv(span, static_cast<std::int32_t>(elapsed_),
                                                static_cast<std::int32_t>(params_.duration))));
    Project(krff::MulDiv(ApplyEnvelope(r), gain, 10000));
    return 1;
}

HRESULT CCustomEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    const HRESULT hr = CEffect::SetParameters(flags, params);
    // The period is converted in place, so this must happen once per copied block; converting a
    // block kept from an earlier call would divide it again.
    if (CopiedTypeSpecific()) {
        auto* block = reinterpret_cast<DICUSTOMFORCE*>(params_.typeSpecific.get());
        block->dwSamplePeriod = MicrosecondsToMs(block->dwSamplePeriod);
    }
    return hr;
}

// ---- periodic ----

HRESULT CPeriodicEffect::Start(DWORD mode, DWORD iterations) {
    CEffect::Start(mode, iterations);
    const auto* block = reinterpret_cast<const DIPERIODIC*>(params_.typeSpecific.get());
    // The stored phase counts 256 steps to a turn and phase_ carries 16 more fraction bits, so
    // step 64, a quarter turn, becomes 64 << 16. Without a block the wave starts at 0.
    phase_ = block ? (static_cast<std::uint32_t>(block->dwPhase) << 16) % kPeriodUnits : 0;
    return S_OK;
}

HRESULT CPeriodicEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    // The old phase must be read before the base call, which can replace the block it is stored
    // in.
    const bool hadBlock = params_.typeSpecific != nullptr;
    const LONG oldPhase =
        hadBlock ? static_cast<LONG>(
                       reinterpret_cast<const DIPERIODIC*>(params_.typeSpecific.get())->dwPhase)
                 : 0;
    // DIEP_START comes after everything else, the block's adjustment too:
    // Start reads the adjusted phase.
    const HRESULT hr = CEffect::SetParameters(flags & ~DIEP_START, params);
    if (SUCCEEDED(hr) && CopiedTypeSpecific()) AdjustNewBlock(hadBlock, oldPhase);
    if (SUCCEEDED(hr) && (flags & DIEP_START)) Start(0, 1);
    return hr;
}

// Rewrites the copied block in place to the units Update expects: phase in turn steps, period in
// milliseconds, magnitude and offset within 10000. Running it twice on one block would convert
// phase and period twice.
void CPeriodicEffect::AdjustNewBlock(bool hadBlock, LONG oldPhase) {
    auto* block = reinterpret_cast<DIPERIODIC*>(params_.typeSpecific.get());
    const LONG newPhase = ToTurnSteps(static_cast<LONG>(block->dwPhase));
    block->dwMagnitude = std::min<DWORD>(block->dwMagnitude, 10000);
    block->lOffset = Limit(block->lOffset, -10000, 10000);
    block->dwPhase = static_cast<DWORD>(newPhase);
    block->dwPeriod = MicrosecondsToMs(block->dwPeriod);
    // The device cannot follow faster waves: they play at the shortest period,
    // starting at the crest.
    if (block->dwPeriod < kMinPeriodMs) {
        block->dwPeriod = kMinPeriodMs;
        block->dwPhase = kQuarterTurn;
    } else if (block->dwPeriod < 24) {
        // Periods from kMinPeriodMs to 23 ms keep their length but also get the quarter-turn
        // starting phase.
        block->dwPhase = kQuarterTurn;
    }
    // When a block is replaced, the wave shifts by the phase difference instead of restarting, so
    // a running effect does not jump back to its start. Going from step 64 to 32 moves a wave at
    // step 100 to 68; the negative difference wraps in unsigned arithmetic and the modulo brings
    // it back into the turn. With a first block there is no wave to shift.
    if (hadBlock) {
        const std::uint32_t delta = static_cast<std::uint32_t>(newPhase - oldPhase) << 16;
        phase_ = (phase_ + delta) % kPeriodUnits;
    }
}

DWORD CPeriodicEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (!Computing() || !params_.typeSpecific) return 1;
    const auto* block = reinterpret_cast<const DIPERIODIC*>(params_.typeSpecific.get());
    const DWORD ms = elapsedMs ? *elapsedMs : 0;
    // Advances by the elapsed share of a period, a whole turn being 1 << 24. At a period of 100
    // ms, 8 ms adds 1342177 units, about 20.5 of the 256 steps. An infinite period holds the
    // phase, and 0 is kept out of the division.
    if (block->dwPeriod != kInfinite && block->dwPeriod != 0)
        phase_ = (phase_ + (static_cast<std::uint32_t>(ms) << 24) / block->dwPeriod) % kPeriodUnits;
    const std::int32_t m = ApplyEnvelope(static_cast<std::int32_t>(block->dwMagnitude));
    const auto gain = static_cast<std::int32_t>(params_.gain);
    // Waveform returns a sample scaled to 1024. A sample of 512 with m at 8000 gives 4000, gain
    // 5000 halves it to 2000, and an offset of 1000 makes 3000. The offset is added last, so
    // neither envelope nor gain scales it.
    const std::int32_t v =
        krff::MulDiv(krff::MulDiv(Waveform(), m, 1024), gain, 10000) + block->lOffset;
    Project(v);
    return 1;
}

int CSineEffect::Waveform() {
    return ReadTurn(QuarterSineTable(), Index());
}

int CSquareEffect::Waveform() {
    return Index() < 128 ? 1024 : -1024;
}

int CTriangleEffect::Waveform() {
    return ReadTurn(RampTable(), Index());
}

// The shift maps the 256 steps of a turn to table entries 0 to 63; the falling saw reads the same
// entries backwards, from 63 to 0.
int CSawUpEffect::Waveform() {
    return RampTable()[Index() >> 2];
}

int CSawDownEffect::Waveform() {
    return RampTable()[(255 - Index()) >> 2];
}

// ---- host-simulated spring and damper ----

namespace {

// The routing both host-simulated conditions share; force(axis, block, i)
// gives the force of block i on an axis.
template <class Force>
void RouteSimulated(bool polar, DWORD count, DWORD axisCount, bool eastWest, bool xDominant,
                    DWORD instance0, DWORD instance1, int* x, int* y, Force&& force) {
    // A single polar condition acts on one axis, chosen by the sector the direction lies in, and
    // the other axis is cleared.
    if (polar && count == 1) {
        if (eastWest) {
            *x = force(BYTE{0}, 0);
            *y = 0;
        } else {
            *x = 0;
            *y = force(BYTE{1}, 0);
        }
    } else if (!polar && count == 1 && axisCount >= 2) {
        // One condition given for several Cartesian axes goes to the dominant axis of the
        // direction.
        if (xDominant) {
            *x = force(BYTE{0}, 0);
            *y = 0;
        } else {
            *x = 0;
            *y = force(BYTE{1}, 0);
        }
    } else {
        // Otherwise conditions pair with axes by position, and the axis instance tells which one
        // is meant: 0 is X, anything else Y. The first condition also clears the other axis.
        if (instance0 != 0) {
            *x = 0;
            *y = force(BYTE{1}, 0);
        } else {
            *x = force(BYTE{0}, 0);
            *y = 0;
        }
        // The second condition writes its own axis and must not clear the other, which holds the
        // first one's force. If both name the same axis, the second replaces the first.
        if (axisCount > 1) {
            if (instance1 != 0)
                *y = force(BYTE{1}, 1);
            else
                *x = force(BYTE{0}, 1);
        }
    }
}

} // namespace

HRESULT CSimulatedSpringEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    const HRESULT hr = CEffect::SetParameters(flags, params);
    // The dead band's edges are worked out once per copied set of conditions: offset 1000 with a
    // dead band of 500 gives 750 and 1250.
    if (ScaleCopiedConditions()) {
        for (DWORD i = 0; i < 2 && i < ConditionCount(); ++i) {
            const DICONDITION* c = Condition(i);
            const LONG half = c->lDeadBand / 2;
            lower_[i] = static_cast<int>(static_cast<std::int64_t>(c->lOffset) - half);
            upper_[i] = static_cast<int>(static_cast<std::int64_t>(c->lOffset) + half);
        }
    }
    // A pass with zero elapsed time refreshes the force for the new parameters at once, without
    // waiting for the next tick.
    DWORD none = 0;
    Update(&none);
    return hr;
}

DWORD CSimulatedSpringEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (Computing()) {
        RouteSimulated((params_.flags & DIEFF_POLAR) != 0, ConditionCount(), params_.axisCount,
                       InEastWestSector(PolarAngle()), XDominant(), AxisInstance(0),
                       AxisInstance(1), &x_, &y_, [this](BYTE axis, DWORD i) {
                           return AxisForce(axis, Condition(i), lower_[i], upper_[i]);
                       });
    }
    // The tick takes a component of exactly 0 for no effect at all.
    if (x_ == 0) x_ = 1;
    return 1;
}

// Scales the position to about -10000 to 10000 around the centre, then pushes in proportion to the
// distance beyond the dead band. With minimum 0 and centre 128, position 63 gives n = -65 * 10000
// / 130 = -5000. With lower at -1000, d is -4000; a coefficient of 5000 at full gain makes f =
// -16000 / 2 = -8000, which then becomes eight tenths of kForceLimit.
int CSimulatedSpringEffect::AxisForce(BYTE axis, const DICONDITION* c, int lower, int upper) {
    if (!c) return 0;
    AxisCalibration cal{0, 128, 255, 0, 128, 255};
    if (simThread_) simThread_->GetRawAxisCalibration(&cal);
    const auto minimum = static_cast<std::uint32_t>(axis ? cal.yMin : cal.xMin);
    const auto center = static_cast<std::uint32_t>(axis ? cal.yCenter : cal.xCenter);
    const auto maximum = static_cast<std::uint32_t>(axis ? cal.yMax : cal.xMax);
    // Without a thread the axis counts as centred, so n is 0.
    std::uint32_t position = simThread_ ? static_cast<std::uint32_t>(axis ? simThread_->GetRawY()
                                                                          : simThread_->GetRawX())
                                        : center;
    if (position < minimum) position = minimum;
    if (position > maximum) position = maximum;
    // Each side of the centre has its own travel, so an off-centre calibration still reaches
    // nearly full scale both ways. The 2 added below keeps the divisor from being 0 when a side
    // has no travel.
    const std::int64_t half = position >= center ? static_cast<std::int64_t>(maximum) - center
                                                 : static_cast<std::int64_t>(center) - minimum;
    const std::int32_t n =
        krff::MulDiv(Limit(static_cast<std::int64_t>(position) - center, INT32_MIN, INT32_MAX),
                     10000, Limit(half + 2, INT32_MIN, INT32_MAX));
    // Inside the dead band these defaults stand and the force is 0.
    std::int32_t coefficient = 0;
    std::int32_t saturation = 10000;
    std::int64_t d = 0;
    if (n < lower) {
        coefficient = c->lNegativeCoefficient;
        saturation = static_cast<std::int32_t>(c->dwNegativeSaturation);
        d = static_cast<std::int64_t>(n) - lower;
    } else if (n > upper) {
        coefficient = c->lPositiveCoefficient;
        saturation = static_cast<std::int32_t>(c->dwPositiveSaturation);
        d = static_cast<std::int64_t>(n) - upper;
    }
    const auto gain = static_cast<std::int32_t>(params_.gain);
    // The factor 4 makes the spring steep: with full coefficient and gain, f reaches 10000 at d =
    // 2500.
    std::int32_t f = krff::MulDiv(Limit(4 * d, INT32_MIN, INT32_MAX),
                                  krff::MulDiv(coefficient, gain, 10000), 10000);
    // The saturation arrives unsigned and may turn negative in the cast; std::clamp needs its
    // lower bound not above the upper one.
    const std::int32_t s = Abs32(saturation);
    f = std::clamp(f, -s, s);
    return krff::MulDiv(f, kForceLimit, 10000);
}

HRESULT CSimulatedDamperEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    const HRESULT hr = CEffect::SetParameters(flags, params);
    ScaleCopiedConditions();
    DWORD none = 0;
    Update(&none);
    return hr;
}

DWORD CSimulatedDamperEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    if (Computing()) {
        RouteSimulated((params_.flags & DIEFF_POLAR) != 0, ConditionCount(), params_.axisCount,
                       InEastWestSector(PolarAngle()), XDominant(), AxisInstance(0),
                       AxisInstance(1), &x_, &y_,
                       [this](BYTE axis, DWORD i) { return AxisForce(axis, Condition(i)); });
    }
    // As in the spring, a resting axis must not read as no effect.
    if (x_ == 0) x_ = 1;
    return 1;
}

// The sign of the velocity picks the coefficient. The divisor is 65536 * 10000, removing the
// filter's scale and that of the coefficient: a velocity of 10 arrives as 655360, and with k at
// 10000 the result is 200. Offset, dead band and saturation are not read here.
int CSimulatedDamperEffect::AxisForce(BYTE axis, const DICONDITION* c) {
    if (!c) return 0;
    const std::int32_t v =
        simThread_ ? (axis ? simThread_->GetVelocityY() : simThread_->GetVelocityX()) : 0;
    const auto gain = static_cast<std::int32_t>(params_.gain);
    const std::int64_t k =
        krff::MulDiv(v < 0 ? c->lNegativeCoefficient : c->lPositiveCoefficient, gain, 10000);
    // The wheel's velocity filter carries a scale of 65536.
    return Limit(k * v * 20 / 655360000, INT32_MIN, INT32_MAX);
}

// ---- rumble ----

// Only mode 0, the one every rumble model uses, is built: any other is
// stored as 0.
CRumbleSpringEffect::CRumbleSpringEffect(DWORD /*mode*/)
    : CSimulatedEffect(BlockKind::Condition, 1), mode_(0) {}

// Unlike the spring and damper above, this does not recompute at once; new conditions show in the
// next Update.
HRESULT CRumbleSpringEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    const HRESULT hr = CEffect::SetParameters(flags, params);
    ScaleCopiedConditions();
    return hr;
}

DWORD CRumbleSpringEffect::Update(DWORD* elapsedMs) {
    CEffect::Update(elapsedMs);
    // ComputeMotor adds to the pair, so it must start from 0 or the forces would pile up from one
    // update to the next.
    x_ = 0;
    y_ = 0;
    if (Computing()) {
        RouteConditions(true, [this](BYTE axis, const DICONDITION* c) { ComputeMotor(axis, c); });
        // Once per update, after routing, so that both motors keep what the
        // conditions gave them.
        if (GetFlipDeltaSpringToY()) std::swap(x_, y_);
    }
    // Keeps both values within a signed byte; an intensity of 255 ends as 127.
    x_ = std::clamp(x_, -128, 127);
    y_ = std::clamp(y_, -128, 127);
    return 1;
}

// A non-zero selector means x_ here, the reverse of the axis argument in the spring and damper,
// where non-zero is Y.
HRESULT CRumbleSpringEffect::ComputeMotor(BYTE selector, const DICONDITION* c) {
    if (!c) {
        if (selector != 0)
            x_ = 0;
        else
            y_ = 0;
        return S_OK;
    }
    const auto gain = static_cast<std::int32_t>(params_.gain);
    const std::int32_t kN = Abs32(krff::MulDiv(c->lNegativeCoefficient, gain, 10000));
    const std::int32_t kP = Abs32(krff::MulDiv(c->lPositiveCoefficient, gain, 10000));
    const std::int32_t o = krff::MulDiv(c->lOffset, 256, 10000);
    std::int32_t m = 0;
    std::int32_t limit = 0;
    // The offset's sign picks the side, as if the stick rested at the centre: an offset at or
    // above 0 leaves it on the negative side. Offset 5000 becomes 128, and with a full coefficient
    // and saturation the intensity is 128.
    if (o >= 0) {
        m = krff::MulDiv(o, kN, 10000);
        limit = krff::MulDiv(static_cast<std::int32_t>(c->dwNegativeSaturation), 255, 10000);
    } else {
        m = krff::MulDiv(-o, kP, 10000);
        limit = krff::MulDiv(static_cast<std::int32_t>(c->dwPositiveSaturation), 255, 10000);
    }
    const std::int32_t intensity = std::min({m, limit, 255});
    int& target = selector != 0 ? x_ : y_;
    const int adjust = selector != 0 ? GetDeltaSpringXAdjust() : GetDeltaSpringYAdjust();
    const bool down = GetDeltaSpringAdjustDown() != 0;
    // With an adjust of 10, intensity 100 becomes 110, or 90 when adjusting down. An intensity of
    // 0 or less is itself dropped and contributes -10, or 10 when adjusting down.
    if (intensity > 0)
        target += down ? intensity - adjust : intensity + adjust;
    else
        target += down ? adjust : -adjust;
    return S_OK;
}

// This and the getters below ask the settings on each call, so a changed setting counts from the
// next update. Without settings there is no adjustment and no swap.
BYTE CRumbleSpringEffect::GetDeltaSpringXAdjust() {
    CGlobalData* settings = SettingsOf(simThread_);
    return settings ? settings->GetDeltaSpringXAdjust() : 0;
}

BYTE CRumbleSpringEffect::GetDeltaSpringYAdjust() {
    CGlobalData* settings = SettingsOf(simThread_);
    return settings ? settings->GetDeltaSpringYAdjust() : 0;
}

DWORD CRumbleSpringEffect::GetDeltaSpringAdjustDown() {
    CGlobalData* settings = SettingsOf(simThread_);
    return settings ? settings->GetDeltaSpringAdjustDown() : 0;
}

DWORD CRumbleSpringEffect::GetFlipDeltaSpringToY() {
    CGlobalData* settings = SettingsOf(simThread_);
    return settings ? settings->GetFlipDeltaSpringToY() : 0;
}

// Leaves x_ and y_ as they are and does not run the base update, so this effect computes no force
// of its own.
DWORD CRumbleDamperEffect::Update(DWORD*) {
    return 1;
}

HRESULT CRumbleDamperEffect::ComputeMotor(BYTE, const DICONDITION*) {
    return S_OK;
}
