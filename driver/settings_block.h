#pragma once

// The shared settings block of one model, the model defaults that vet it, and
// the range checks through which its values are read. Any process of the
// session can write the block, so nothing in it is trusted as an index, a
// bound or a divisor. Portable: no platform header.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Layout shared with every other version of the driver: fields never move.
// Reserved bytes stay 0.
struct SettingsBlock {
    std::uint32_t changeStamp;
    std::int32_t forceCurve[128];
    std::uint32_t curveThreshold;
    std::uint32_t overallStrength;
    std::uint8_t overallStrengthFlags;
    std::uint8_t reserved525[3];
    std::uint32_t deviceGain;
    std::uint32_t effectiveGain;
    std::uint32_t springStrength;
    std::uint8_t springStrengthFlags;
    std::uint8_t reserved541[3];
    std::uint32_t effectiveSpringGain;
    std::uint8_t effectiveSpringGainFlags;
    std::uint8_t reserved549[3];
    std::uint32_t damperStrength;
    std::uint8_t damperStrengthFlags;
    std::uint8_t reserved557[3];
    std::uint32_t effectiveDamperGain;
    std::uint8_t effectiveDamperGainFlags;
    std::uint8_t reserved565[3];
    std::uint32_t centeringSpring;
    std::uint8_t centeringSpringFlags;
    std::uint8_t reserved573[3];
    std::uint32_t persistentCenteringSpring;
    std::uint8_t persistentCenteringSpringFlags;
    std::uint8_t reserved581[3];
    std::uint32_t forceEnabled;
    std::uint8_t forceEnabledFlags;
    std::uint8_t reserved589[3];
    std::uint32_t centeringSpringState;
    std::uint8_t centeringSpringStateFlags;
    std::uint8_t reserved597[3];
    std::uint32_t amplitudeBasedForce;
    std::uint8_t amplitudeBasedForceFlags;
    std::uint8_t reserved605[3];
    std::uint32_t amplitudeBasedForceThreshold;
    std::uint8_t amplitudeBasedForceThresholdFlags;
    std::uint8_t deltaSpringXAdjust;
    std::uint8_t deltaSpringXAdjustFlags;
    std::uint8_t deltaSpringYAdjust;
    std::uint8_t deltaSpringYAdjustFlags;
    std::uint8_t reserved617[3];
    std::uint32_t deltaSpringAdjustDown;
    std::uint8_t deltaSpringAdjustDownFlags;
    std::uint8_t reserved625[3];
    std::uint32_t flipDeltaSpringToY;
    std::uint8_t flipDeltaSpringToYFlags;
    std::uint8_t csMinK;
    std::uint8_t csDefaultK;
    std::uint8_t csMaxK;
    std::uint8_t csMinClip;
    std::uint8_t csDefaultClip;
    std::uint8_t csMaxClip;
    std::uint8_t centeringSpringLimitsFlags;
    std::uint8_t reportId;
    std::uint8_t forceMinimum;
    std::uint8_t forceMaximum;
    std::uint8_t reserved643;
};

static_assert(sizeof(SettingsBlock) == 644);
static_assert(std::is_standard_layout_v<SettingsBlock>);
static_assert(offsetof(SettingsBlock, forceCurve) == 4);
static_assert(offsetof(SettingsBlock, curveThreshold) == 516);
static_assert(offsetof(SettingsBlock, overallStrengthFlags) == 524);
static_assert(offsetof(SettingsBlock, deviceGain) == 528);
static_assert(offsetof(SettingsBlock, effectiveGain) == 532);
static_assert(offsetof(SettingsBlock, effectiveSpringGain) == 544);
static_assert(offsetof(SettingsBlock, damperStrength) == 552);
static_assert(offsetof(SettingsBlock, effectiveDamperGain) == 560);
static_assert(offsetof(SettingsBlock, centeringSpring) == 568);
static_assert(offsetof(SettingsBlock, persistentCenteringSpring) == 576);
static_assert(offsetof(SettingsBlock, forceEnabled) == 584);
static_assert(offsetof(SettingsBlock, centeringSpringState) == 592);
static_assert(offsetof(SettingsBlock, amplitudeBasedForce) == 600);
static_assert(offsetof(SettingsBlock, amplitudeBasedForceThreshold) == 608);
static_assert(offsetof(SettingsBlock, deltaSpringXAdjust) == 613);
static_assert(offsetof(SettingsBlock, deltaSpringYAdjust) == 615);
static_assert(offsetof(SettingsBlock, deltaSpringAdjustDown) == 620);
static_assert(offsetof(SettingsBlock, flipDeltaSpringToY) == 628);
static_assert(offsetof(SettingsBlock, csMinK) == 633);
static_assert(offsetof(SettingsBlock, centeringSpringLimitsFlags) == 639);
static_assert(offsetof(SettingsBlock, reportId) == 640);
static_assert(offsetof(SettingsBlock, forceMaximum) == 642);
static_assert(offsetof(SettingsBlock, reserved643) == 643);

// Bits of a value's flags byte.
inline constexpr std::uint8_t kSettingStored = 0x01;
inline constexpr std::uint8_t kSettingLoaded = 0x02;

inline constexpr std::size_t kForceCurveSize = 128;
inline constexpr std::int32_t kForceCurveMaximum = 127;

// Ranges of the block's values.
inline constexpr std::uint32_t kMaxStrength = 15000;
// The strength that leaves a force as the application gave it.
inline constexpr std::uint32_t kDefaultStrength = 10000;
inline constexpr std::uint32_t kMaxDeviceGain = 10000;
inline constexpr std::uint32_t kMaxEffectiveGain = 15000;
// The effective gain times a strength: 15000 * 15000 / 10000.
inline constexpr std::uint32_t kMaxDerivedGain = 22500;
inline constexpr std::uint32_t kMaxAmplitudeThreshold = 10000;
inline constexpr std::uint32_t kDefaultGain = 10000;
inline constexpr std::uint32_t kDefaultAmplitudeThreshold = 6320;

struct CenteringSpringLimits {
    std::uint8_t minK;
    std::uint8_t defaultK;
    std::uint8_t maxK;
    std::uint8_t minClip;
    std::uint8_t defaultClip;
    std::uint8_t maxClip;
};

// Which registry values a model marks for storing.
enum class StoredSettings { None, Rumble, Centering };

// What a model's defaults set beyond the base defaults, and what the checks
// fall back to.
struct ModelSettingsDefaults {
    std::uint16_t productId; // 0 for the base defaults
    StoredSettings stored;
    std::uint32_t curveThreshold;
    CenteringSpringLimits limits;
    std::uint8_t reportId;
    std::uint8_t forceMinimum;
    std::uint8_t forceMaximum;
    // The force byte that means no force: 0x80 for the two-way force of the
    // joysticks and wheels, 0 for rumble motors.
    std::uint8_t neutralForce;
};

inline constexpr ModelSettingsDefaults kBaseSettingsDefaults = {
    0, StoredSettings::None, 10000, {0, 4, 7, 0, 100, 150}, 0, 0, 255, 0x80};

// The seventeen models. The rumble models store the rumble values, the others
// the centering values; the rumble motors rest at 0, the two-way forces at 0x80.
// clang-format off
inline constexpr ModelSettingsDefaults kModelSettingsDefaults[] = {
    {0xB101, StoredSettings::Rumble,    10000, {0,  4,  7, 0, 100, 150}, 0, 0, 255, 0x00},
    {0xB102, StoredSettings::Rumble,    10000, {0,  4,  7, 0, 100, 150}, 3, 0, 255, 0x00},
    {0xB103, StoredSettings::Rumble,    10000, {0,  4,  7, 0, 100, 150}, 0, 0, 255, 0x00},
    {0xB104, StoredSettings::Rumble,    10000, {0,  4,  7, 0, 100, 150}, 3, 0, 255, 0x00},
    {0xB105, StoredSettings::Centering,  9000, {0,  4,  5, 0, 100, 101}, 0, 0, 255, 0x80},
    {0xB106, StoredSettings::Centering, 10000, {0, 11, 15, 0, 217, 255}, 0, 0, 255, 0x80},
    {0xB107, StoredSettings::Centering,  9000, {0, 10, 15, 0, 100, 255}, 0, 0, 255, 0x80},
    {0xB108, StoredSettings::Centering, 10000, {0,  6, 15, 0, 180, 255}, 2, 0, 255, 0x80},
    {0xB109, StoredSettings::Centering,  9000, {0,  3,  7, 0,  90, 120}, 0, 0, 255, 0x80},
    {0xB10A, StoredSettings::Centering,  9000, {0,  3,  7, 0,  90, 120}, 0, 8, 246, 0x80},
    {0xB10B, StoredSettings::Centering,  9500, {0, 11, 15, 0, 204, 255}, 0, 0, 255, 0x80},
    {0xB10C, StoredSettings::Centering,  9500, {0, 12, 15, 0, 128, 255}, 0, 0, 255, 0x80},
    {0xB10D, StoredSettings::Centering, 10000, {0,  6, 15, 0, 180, 255}, 0, 0, 255, 0x80},
    {0xB10E, StoredSettings::Centering, 10000, {0,  6, 15, 0, 180, 255}, 0, 0, 255, 0x80},
    {0xB10F, StoredSettings::Centering, 10000, {0,  6, 15, 0, 180, 255}, 0, 0, 255, 0x80},
    {0xB110, StoredSettings::Centering,  9500, {0, 12, 15, 0, 128, 255}, 0, 0, 255, 0x80},
    {0xB111, StoredSettings::Rumble,    10000, {0,  4,  7, 0, 100, 150}, 0, 0, 255, 0x00},
};
// clang-format on

// The defaults of the model with the product id; the base defaults for an id
// that names no model.
constexpr const ModelSettingsDefaults& ModelSettingsDefaultsOf(std::uint16_t productId) {
    for (const ModelSettingsDefaults& model : kModelSettingsDefaults)
        if (model.productId == productId) return model;
    return kBaseSettingsDefaults;
}

// Plain loads and stores of one field each, as other processes may write the
// block at any time.
template <class T>
T LoadSetting(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T>
void StoreSetting(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The checks. A value that fails its check is read as the model default.
constexpr bool CurveThresholdValid(std::uint32_t threshold) {
    // Divides the scaled forces and 15000 - threshold divides the curve's bend.
    return threshold >= 1 && threshold < kMaxEffectiveGain;
}
// Bounds that hold the model's no-force byte and lie within the model's own
// bounds: anything else would push a resting device or exceed its limits.
constexpr bool ForceBoundsValid(std::uint8_t minimum, std::uint8_t maximum,
                                const ModelSettingsDefaults& model) {
    return model.forceMinimum <= minimum && minimum <= model.neutralForce &&
           model.neutralForce <= maximum && maximum <= model.forceMaximum;
}
// Ordered and never wider than the model's own limits.
constexpr bool CenteringSpringLimitsValid(const CenteringSpringLimits& limits,
                                          const ModelSettingsDefaults& model) {
    return model.limits.minK <= limits.minK && limits.minK <= limits.defaultK &&
           limits.defaultK <= limits.maxK && limits.maxK <= model.limits.maxK &&
           model.limits.minClip <= limits.minClip && limits.minClip <= limits.defaultClip &&
           limits.defaultClip <= limits.maxClip && limits.maxClip <= model.limits.maxClip;
}
constexpr std::uint32_t CheckedValue(std::uint32_t value, std::uint32_t maximum,
                                     std::uint32_t fallback) {
    return value <= maximum ? value : fallback;
}
constexpr std::uint32_t CheckedStrength(std::uint32_t value) {
    return CheckedValue(value, kMaxStrength, kDefaultGain);
}
constexpr std::uint32_t CheckedDeviceGain(std::uint32_t value) {
    return CheckedValue(value, kMaxDeviceGain, kDefaultGain);
}
constexpr std::uint32_t CheckedEffectiveGain(std::uint32_t value) {
    return CheckedValue(value, kMaxEffectiveGain, kDefaultGain);
}
// The effective spring and damper gains, and the gain sources of the effects.
constexpr std::uint32_t CheckedDerivedGain(std::uint32_t value) {
    return CheckedValue(value, kMaxDerivedGain, kDefaultGain);
}
// A client may store any amplitude threshold; the rumble tick reads it through
// this check.
constexpr std::uint32_t CheckedAmplitudeThreshold(std::uint32_t value) {
    return CheckedValue(value, kMaxAmplitudeThreshold, kDefaultAmplitudeThreshold);
}

// True when the block's curve, threshold, bounds, limits, strengths and gains
// pass their checks. The amplitude threshold is left out: a client may set it
// to anything, and its reader checks it.
bool SettingsBlockPlausible(const SettingsBlock& block, const ModelSettingsDefaults& model);

// A curve entry lies between the identity and the curve of the strongest gain:
// no block, whatever it holds, shapes a force beyond what the model allows.
bool ForceCurveEntryValid(std::size_t i, std::int32_t entry);

// Entry i of the force curve for effective gain g and curve threshold t, both
// already checked: trunc((i / 127)^(1 / e) * 127 + 0.5), where e = 1 below the
// threshold and 1 + 3 (g - t) / (15000 - t) from it on.
std::int32_t ForceCurveEntry(std::size_t i, std::uint32_t gain, std::uint32_t threshold);

// What the settings object reads out of a block: the block's value when it
// passes its check, else the model's.
std::uint32_t ReadCurveThreshold(const SettingsBlock& block, const ModelSettingsDefaults& model);
CenteringSpringLimits ReadCenteringSpringLimits(const SettingsBlock& block,
                                                const ModelSettingsDefaults& model);
struct ForceBounds {
    std::uint8_t minimum;
    std::uint8_t maximum;
};
ForceBounds ReadForceBounds(const SettingsBlock& block, const ModelSettingsDefaults& model);

// curve[v] for v >= 0, -curve[-v] below, v limited to -127..127; an entry that
// no gain could have made reads as the identity.
std::int32_t ReadForceCurve(const SettingsBlock& block, std::int32_t v);

// The block's curve for an effective gain and a curve threshold, both already
// checked.
void WriteForceCurve(SettingsBlock& block, std::uint32_t gain, std::uint32_t threshold);

// The value behind a gain source, a live address inside the block:
// 0..22500, else (and for null) 10000.
std::int32_t ReadGainSource(const std::int32_t* source);
