/*
 * Stores an effect's parameters, runs its playback clock and turns a magnitude into X and Y
 * forces. SetParameters checks a request, converts it to the stored units and may start playback;
 * Update then moves the clock that ApplyEnvelope reads. The projections and condition helpers work
 * from the stored axes, direction and flags. No method here takes a lock, so calls on one effect
 * must be serialised by the caller.
 */
#include "driver/effect.h"

#include "driver/muldiv.h"
#include "driver/native_effects.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kMaxAxes = 32;
constexpr int kTableSize = 64;
// 1024 (the tables' unit) times 10000 (the force unit).
constexpr int kProjectionDivisor = 10240000;

// Both tables count in 1024ths. The sine runs from 0 to 1023, because its last entry stops one
// step short of the quarter turn; the ramp reaches 1024.
struct Tables {
    std::int32_t quarterSine[kTableSize];
    std::int32_t ramp[kTableSize];
};

const Tables& SharedTables() {
    // A function-local static: filled once, safely, by whichever effect comes
    // first.
    static const Tables tables = [] {
        Tables t{};
        for (int i = 0; i < kTableSize; ++i) {
            // One step is pi/128, so 64 steps span a quarter turn: entry 32 is sin(45 degrees) *
            // 1024, cut to 724.
            t.quarterSine[i] =
                static_cast<std::int32_t>(std::sin(i * 3.141592654 * 0.0078125) * 1024.0);
            t.ramp[i] = static_cast<std::int32_t>((static_cast<unsigned>(i) * 1024u) / 63u);
        }
        return t;
    }();
    return tables;
}

DWORD BlockSizeOf(CEffect::BlockKind kind) {
    switch (kind) {
    case CEffect::BlockKind::Constant: return sizeof(DICONSTANTFORCE);
    case CEffect::BlockKind::Ramp: return sizeof(DIRAMPFORCE);
    case CEffect::BlockKind::Periodic: return sizeof(DIPERIODIC);
    case CEffect::BlockKind::Custom: return sizeof(DICUSTOMFORCE);
    // Any and Condition have no single fixed size; Validate deals with both before it would
    // compare against this 0.
    default: return 0;
    }
}

// 32-bit products that wrap instead of overflowing.
std::int32_t WrappingProduct(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

} // namespace

CEffect::CEffect(BlockKind kind) : kind_(kind) {
    SharedTables();
}

CEffect::~CEffect() = default;

const std::int32_t* CEffect::QuarterSineTable() {
    return SharedTables().quarterSine;
}

const std::int32_t* CEffect::RampTable() {
    return SharedTables().ramp;
}

std::int32_t CEffect::ReadTurn(const std::int32_t* table, unsigned p) {
    // Folds the turn onto 64 entries: the second quarter reads backwards and the second half is
    // negated. Step 70 reads entry 57, and step 192 gives minus entry 63.
    p &= 0xFF;
    if (p < 64) return table[p];
    if (p < 128) return table[127 - p];
    if (p < 192) return -table[p - 128];
    return -table[255 - p];
}

DWORD CEffect::IsPlaying() {
    return playing_;
}

HRESULT CEffect::Start(DWORD, DWORD iterations) {
    playing_ = 1;
    updatedSinceStart_ = 0;
    elapsed_ = 0;
    // The delay is loaded again on every start, so each repeat that Update begins waits through it
    // too.
    startDelayLeft_ = params_.startDelay;
    iterationsLeft_ = iterations;
    return S_OK;
}

HRESULT CEffect::Stop() {
    playing_ = 0;
    return S_OK;
}

HRESULT CEffect::Validate(DWORD flags, const DIEFFECT& p) const {
    if (p.dwSize < sizeof(DIEFFECT_DX5)) return DIERR_INVALIDPARAM;
    // The axis count that will hold after the call: the new one if axes are being set, otherwise
    // the stored one.
    DWORD axisCount = params_.axisCount;
    if (flags & DIEP_AXES) {
        if (p.cAxes == 0 || p.cAxes > kMaxAxes || !p.rgdwAxes) return DIERR_INVALIDPARAM;
        axisCount = p.cAxes;
    }
    // A direction has one value per axis id, so the two counts never part.
    if ((flags & DIEP_DIRECTION) && (p.cAxes == 0 || !p.rglDirection || p.cAxes != axisCount))
        return DIERR_INVALIDPARAM;
    // A null or zero-sized block counts as no new block, so the stored one stays even though its
    // flag is set.
    const bool newBlock =
        (flags & DIEP_TYPESPECIFICPARAMS) && p.lpvTypeSpecificParams && p.cbTypeSpecificParams;
    if (kind_ == BlockKind::Condition) {
        // The stored block is checked as well, so a call that only changes the axes cannot leave
        // more conditions than axes: two stored conditions refuse a change to one axis.
        const DWORD size = newBlock ? p.cbTypeSpecificParams : params_.typeSpecificSize;
        if (newBlock && size % sizeof(DICONDITION) != 0) return DIERR_INVALIDPARAM;
        if (size / sizeof(DICONDITION) > axisCount) return DIERR_INVALIDPARAM;
    } else if (newBlock && kind_ != BlockKind::Any &&
               p.cbTypeSpecificParams != BlockSizeOf(kind_)) {
        return DIERR_INVALIDPARAM;
    }
    return S_OK;
}

HRESULT CEffect::SetParameters(DWORD flags, const DIEFFECT* p) {
    // Cleared before the checks, so that after a refused call ScaleCopiedConditions does not scale
    // the old conditions a second time.
    copiedTypeSpecific_ = false;
    if (!p) return DIERR_INVALIDPARAM;
    if (HRESULT hr = Validate(flags, *p); FAILED(hr)) return hr;

    // Everything that can fail is made before anything changes.
    std::unique_ptr<DWORD[]> axes;
    if (flags & DIEP_AXES) {
        axes.reset(new (std::nothrow) DWORD[p->cAxes]);
        if (!axes) return E_OUTOFMEMORY;
        std::memcpy(axes.get(), p->rgdwAxes, p->cAxes * sizeof(DWORD));
    }
    std::unique_ptr<LONG[]> direction;
    if (flags & DIEP_DIRECTION) {
        direction.reset(new (std::nothrow) LONG[p->cAxes]);
        if (!direction) return E_OUTOFMEMORY;
        std::memcpy(direction.get(), p->rglDirection, p->cAxes * sizeof(LONG));
    }
    std::unique_ptr<DIENVELOPE> envelope;
    if ((flags & DIEP_ENVELOPE) && p->lpEnvelope) {
        envelope.reset(new (std::nothrow) DIENVELOPE(*p->lpEnvelope));
        if (!envelope) return E_OUTOFMEMORY;
    }
    const bool newBlock =
        (flags & DIEP_TYPESPECIFICPARAMS) && p->lpvTypeSpecificParams && p->cbTypeSpecificParams;
    std::unique_ptr<BYTE[]> block;
    // A block of the stored size needs no allocation; it is copied over the old one in place.
    if (newBlock && p->cbTypeSpecificParams != params_.typeSpecificSize) {
        block.reset(new (std::nothrow) BYTE[p->cbTypeSpecificParams]);
        if (!block) return E_OUTOFMEMORY;
    }

    // Size and flags are taken on every accepted call, whatever the DIEP_ bits say; the direction
    // step below depends on the flags stored here.
    params_.size = p->dwSize;
    params_.flags = p->dwFlags;
    // A DirectX 5 record ends before the start delay.
    if ((flags & DIEP_STARTDELAY) && p->dwSize >= sizeof(DIEFFECT))
        params_.startDelay = MicrosecondsToMs(p->dwStartDelay);
    if (flags & DIEP_DURATION) params_.duration = MicrosecondsToMs(p->dwDuration);
    if (flags & DIEP_SAMPLEPERIOD) params_.samplePeriod = MicrosecondsToMs(p->dwSamplePeriod);
    if (flags & DIEP_GAIN) params_.gain = p->dwGain;
    if (flags & DIEP_TRIGGERBUTTON) params_.triggerButton = p->dwTriggerButton;
    if (flags & DIEP_TRIGGERREPEATINTERVAL)
        params_.triggerRepeatInterval = MicrosecondsToMs(p->dwTriggerRepeatInterval);
    if (flags & DIEP_ENVELOPE) {
        if (envelope) {
            if (envelope->dwAttackLevel > 10000) envelope->dwAttackLevel = 10000;
            if (envelope->dwFadeLevel > 10000) envelope->dwFadeLevel = 10000;
            envelope->dwAttackTime = MicrosecondsToMs(envelope->dwAttackTime);
            envelope->dwFadeTime = MicrosecondsToMs(envelope->dwFadeTime);
            // A time under 1000 microseconds has become 0 ms by now; raising it to 1 keeps zero
            // out of the divisors in ApplyEnvelope.
            if (envelope->dwAttackTime < 1) envelope->dwAttackTime = 1;
            if (envelope->dwFadeTime < 1) envelope->dwFadeTime = 1;
        }
        // With the flag set but no envelope given, this moves in a null pointer and so removes the
        // stored envelope.
        params_.envelope = std::move(envelope);
    }
    if (flags & DIEP_AXES) {
        params_.axes = std::move(axes);
        params_.axisCount = p->cAxes;
    }
    if (flags & DIEP_DIRECTION) {
        const DWORD count = p->cAxes;
        if (params_.flags & DIEFF_POLAR) {
            // Only the first value of a polar direction is an angle in use, so the others keep the
            // caller's units.
            direction[0] = ToTurnSteps(direction[0]);
        } else if ((params_.flags & DIEFF_CARTESIAN) && (flags & DIEP_AXES) && count >= 2) {
            // Puts the values in the order of the axis instance numbers. For axes listed as
            // instances 1, 0 with directions 10, 20, the result is 20, 10. It reads the caller's
            // array because the copy is being overwritten, and an instance beyond the count leaves
            // the copied value.
            for (DWORD i = 0; i < count; ++i) {
                const DWORD n = (p->rgdwAxes[i] >> 8) & 0xFFFF;
                if (n < count) direction[i] = p->rglDirection[n];
            }
        }
        params_.direction = std::move(direction);
        params_.directionCount = count;
        params_.axisCount = count;
    }
    if (newBlock) {
        if (block) {
            params_.typeSpecific = std::move(block);
            params_.typeSpecificSize = p->cbTypeSpecificParams;
        }
        // The stored size equals the caller's here: either it matched already or it was set with
        // the new buffer.
        std::memcpy(params_.typeSpecific.get(), p->lpvTypeSpecificParams, params_.typeSpecificSize);
        copiedTypeSpecific_ = true;
    }
    // Comes last because Start loads the start delay that was stored above.
    if (flags & DIEP_START) Start(0, 1);
    return S_OK;
}

DWORD CEffect::MicrosecondsToMs(DWORD us) {
    // Infinite must be tested first, since dividing it would give a finite 4294967 ms. Fractions
    // are dropped: 1999 becomes 1.
    return us == kInfinite ? kInfinite : us / 1000;
}

LONG CEffect::ToTurnSteps(LONG hundredthsOfDegree) {
    // The remainder is taken first so that the product stays small. 9000 gives 64, 36000 gives 0,
    // and -9000 gives -64, which PolarAngle reads as 192.
    return ((hundredthsOfDegree % 36000) * 256) / 36000;
}

DWORD CEffect::Update(DWORD* elapsedMs) {
    const DWORD ms = elapsedMs ? *elapsedMs : 0;
    if (playing_) {
        if (startDelayLeft_ > 0) {
            // Time beyond the delay is not carried over: with 5 ms left, a tick of 8 ends the
            // delay and leaves the elapsed time at 0.
            startDelayLeft_ = ms >= startDelayLeft_ ? 0 : startDelayLeft_ - ms;
        } else {
            elapsed_ += ms;
            if (params_.duration != kInfinite && elapsed_ > params_.duration) {
                if (iterationsLeft_ == kInfinite) {
                    Start(0, kInfinite);
                } else if (iterationsLeft_ > 1) {
                    // The count includes the running pass, so 3 iterations restart with 2, then 1,
                    // then stop. A count of 0 plays once, like 1.
                    Start(0, iterationsLeft_ - 1);
                } else {
                    // Lets the last force play out. Not alertable: this runs
                    // under the device mutex, where no APC may re-enter.
                    if (updatedSinceStart_) ::Sleep(8);
                    Stop();
                }
            }
        }
    }
    // Set after the clock step, so an effect that expires on its first tick stops without the
    // sleep.
    updatedSinceStart_ = 1;
    return 1;
}

HRESULT CEffect::GetForce(int* x, int* y, DWORD* gainCurveFlag) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (gainCurveFlag) *gainCurveFlag = 0;
    return E_NOTIMPL;
}

DWORD CEffect::GetRank() {
    return 0;
}

void CEffect::SetGainSource(const std::int32_t* gain) {
    // Only the address is kept: later changes to the gain are seen at the next read, and the value
    // must outlive its use here.
    gainSource_ = gain;
}

void CEffect::SetSimThread(CSimThread* thread) {
    simThread_ = thread;
}

int CEffect::ApplyEnvelope(int v) {
    const DIENVELOPE* env = params_.envelope.get();
    if (!env) return v;
    // Works on the magnitude and restores the sign at the end; 64 bits are needed because the
    // lowest int has no positive counterpart.
    std::int64_t m64 = v < 0 ? -static_cast<std::int64_t>(v) : v;
    std::int32_t m = m64 > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(m64);
    const DWORD t = elapsed_;
    const auto attackLevel = static_cast<std::int32_t>(env->dwAttackLevel);
    const auto fadeLevel = static_cast<std::int32_t>(env->dwFadeLevel);
    const DWORD duration = params_.duration;
    if (t < env->dwAttackTime) {
        // Moves in a straight line from the attack level to the magnitude: from 2000 to 10000 over
        // 100 ms, the value at 25 ms is 4000.
        m = attackLevel + krff::MulDiv(static_cast<std::int32_t>(t), m - attackLevel,
                                       static_cast<std::int32_t>(env->dwAttackTime));
    } else if (duration != kInfinite && t > duration - env->dwFadeTime) {
        // The fade ends at the duration. With 1000 ms, a fade of 200 and a fade level of 0, a
        // magnitude of 10000 is down to 5000 at 900 ms.
        const DWORD fadeStart = duration - env->dwFadeTime;
        if (t < duration)
            m = m + krff::MulDiv(static_cast<std::int32_t>(t - fadeStart), fadeLevel - m,
                                 static_cast<std::int32_t>(env->dwFadeTime));
        else
            m = fadeLevel;
    }
    return v < 0 ? -m : m;
}

void CEffect::ProjectOnAxes(int v, BYTE angle, int* x, int* y, int scale) {
    const std::int32_t* sine = QuarterSineTable();
    const std::int32_t sx = ReadTurn(sine, angle);
    // The sine a quarter turn ahead is the cosine, so angle 0 acts on Y and angle 64 on X. A force
    // of 10000 at angle 64 with scale 1024 gives x = 1023, y = 0.
    const std::int32_t sy = ReadTurn(sine, (angle + kQuarterTurn) & 0xFF);
    if (x) *x = krff::MulDiv(WrappingProduct(sx, v), scale, kProjectionDivisor);
    if (y) *y = krff::MulDiv(WrappingProduct(sy, v), scale, kProjectionDivisor);
}

void CEffect::ProjectCartesian(int v, int x0, int y0, int* x, int* y, int useDirection, int scale) {
    std::int32_t cx = x0;
    std::int32_t cy = y0;
    if (useDirection == 1) {
        cx = 0;
        cy = 0;
        if (params_.axisCount == 1) {
            LONG value = DirectionValue(0);
            // A lone axis with direction 0 is treated as pointing the positive way, so it still
            // gets a force.
            if (value == 0) value = 1;
            if (AxisInstance(0) == 0)
                cx = value;
            else
                cy = value;
        } else if (params_.axisCount == 2) {
            cx = DirectionValue(0);
            cy = DirectionValue(1);
        }
        // Only the stored direction has its Y turned round; a y0 passed in is used with its own
        // sign.
        cy = cy == INT32_MIN ? INT32_MAX : -cy;
    }
    // A zero vector cannot be normalised, so it becomes positive Y.
    if (cx == 0 && cy == 0) cy = 1;
    const float fx = static_cast<float>(cx);
    const float fy = static_cast<float>(cy);
    const float length = std::sqrt(fx * fx + fy * fy);
    int rx = 0;
    int ry = 0;
    if (length >= 1.0f) {
        // Only the ratio of the components counts: 3 and 4 have length 5 and become 614 and 819 in
        // 1024ths.
        const auto ux = static_cast<std::int32_t>(fx / length * 1024.0);
        const auto uy = static_cast<std::int32_t>(fy / length * 1024.0);
        rx = krff::MulDiv(WrappingProduct(ux, v), scale, kProjectionDivisor);
        ry = krff::MulDiv(WrappingProduct(uy, v), scale, kProjectionDivisor);
    }
    if (x) *x = rx;
    if (y) *y = ry;
}

BYTE CEffect::PolarAngle() const {
    return static_cast<BYTE>(DirectionValue(0) & 0xFF);
}

bool CEffect::InEastWestSector(BYTE angle) {
    // Whole degrees are compared, so steps 33 to 95 and 161 to 223 match, while the exact
    // diagonals, such as step 32 at 45 degrees, do not.
    const unsigned degrees = angle * 360u / 256u;
    return (degrees >= 46 && degrees <= 134) || (degrees >= 226 && degrees <= 314);
}

LONG CEffect::DirectionValue(DWORD i) const {
    return params_.direction && i < params_.directionCount ? params_.direction[i] : 0;
}

bool CEffect::XDominant() const {
    // Widened so that the lowest LONG can be negated. Equal magnitudes answer false, which favours
    // Y.
    const std::int64_t first = DirectionValue(0);
    const std::int64_t second = DirectionValue(1);
    return (first < 0 ? -first : first) > (second < 0 ? -second : second);
}

DWORD CEffect::AxisInstance(DWORD i) const {
    return params_.axes && i < params_.axisCount ? (params_.axes[i] >> 8) & 0xFFFF : 0;
}

DWORD CEffect::ConditionCount() const {
    return params_.typeSpecific ? params_.typeSpecificSize / sizeof(DICONDITION) : 0;
}

DICONDITION* CEffect::Condition(DWORD i) {
    // Points into the stored block, so it must not be kept across a SetParameters call that may
    // replace the buffer.
    return i < ConditionCount() ? reinterpret_cast<DICONDITION*>(params_.typeSpecific.get()) + i
                                : nullptr;
}

std::int32_t CEffect::GainSourceValue() const {
    if (!gainSource_) return 10000;
    // The settings block is shared memory: read once, and a value that reads
    // negative is 0.
    const std::int32_t gain = *static_cast<const volatile std::int32_t*>(gainSource_);
    return gain < 0 ? 0 : gain;
}

bool CEffect::ScaleCopiedConditions() {
    // The scaling below changes the stored block itself and leaves this flag set, so call this at
    // most once after each SetParameters.
    if (!copiedTypeSpecific_) return false;
    const std::int32_t gain = GainSourceValue();
    for (DWORD i = 0; i < ConditionCount(); ++i)
        krff::ScaleCondition(Condition(i), gain);
    return true;
}

namespace krff {

DICONDITION MirrorCondition(const DICONDITION& c) {
    // Starting from a copy keeps the dead band. An offset of 500 with coefficients 8000 and 2000
    // becomes -500 with 2000 and 8000.
    DICONDITION m = c;
    m.lOffset = c.lOffset == INT32_MIN ? INT32_MAX : -c.lOffset;
    m.lPositiveCoefficient = c.lNegativeCoefficient;
    m.lNegativeCoefficient = c.lPositiveCoefficient;
    m.dwPositiveSaturation = c.dwNegativeSaturation;
    m.dwNegativeSaturation = c.dwPositiveSaturation;
    return m;
}

} // namespace krff
