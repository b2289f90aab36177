/*
 * Validates the settings block and reads it with fallbacks: a value that fails its check is
 * replaced by a default as it is read, and the block itself stays unchanged. The force curve makes
 * a round trip: WriteForceCurve fills it from ForceCurveEntry, and ReadForceCurve checks what it
 * loads against limits computed with the same formula. SettingsBlockPlausible applies these checks
 * to the block as a whole and fails on the first bad field.
 */
#include "driver/settings_block.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

CenteringSpringLimits LoadCenteringSpringLimits(const SettingsBlock& block) {
    return {LoadSetting(block.csMinK),        LoadSetting(block.csDefaultK),
            LoadSetting(block.csMaxK),        LoadSetting(block.csMinClip),
            LoadSetting(block.csDefaultClip), LoadSetting(block.csMaxClip)};
}

} // namespace

bool SettingsBlockPlausible(const SettingsBlock& block, const ModelSettingsDefaults& model) {
    if (!CurveThresholdValid(LoadSetting(block.curveThreshold))) return false;
    if (!ForceBoundsValid(LoadSetting(block.forceMinimum), LoadSetting(block.forceMaximum), model))
        return false;
    if (!CenteringSpringLimitsValid(LoadCenteringSpringLimits(block), model)) return false;
    const std::uint32_t strengths[] = {
        LoadSetting(block.overallStrength), LoadSetting(block.springStrength),
        LoadSetting(block.damperStrength), LoadSetting(block.centeringSpring)};
    for (std::uint32_t strength : strengths)
        if (strength > kMaxStrength) return false;
    if (LoadSetting(block.deviceGain) > kMaxDeviceGain) return false;
    if (LoadSetting(block.effectiveGain) > kMaxEffectiveGain) return false;
    if (LoadSetting(block.effectiveSpringGain) > kMaxDerivedGain) return false;
    if (LoadSetting(block.effectiveDamperGain) > kMaxDerivedGain) return false;
    for (std::size_t i = 0; i < kForceCurveSize; ++i)
        if (!ForceCurveEntryValid(i, LoadSetting(block.forceCurve[i]))) return false;
    return true;
}

// A valid entry lies between the straight line (the index itself) and the strongest curve, built
// once with the greatest gain and threshold 1, which gives exponent 4. For i = 32 the upper limit
// is (32/127)^(1/4) * 127, rounded to 90, so 32..90 passes.
bool ForceCurveEntryValid(std::size_t i, std::int32_t entry) {
    static const auto strongest = [] {
        std::array<std::int32_t, kForceCurveSize> curve{};
        for (std::size_t k = 0; k < kForceCurveSize; ++k)
            curve[k] = ForceCurveEntry(k, kMaxEffectiveGain, 1);
        return curve;
    }();
    // The index test comes first because it guards the read of strongest[i].
    return i < kForceCurveSize && static_cast<std::int32_t>(i) <= entry && entry <= strongest[i];
}

// Below the threshold the exponent stays 1 and the entry equals i; from there it rises linearly to
// 4 at kMaxEffectiveGain, lifting the middle of the curve while both ends stay fixed. The
// threshold must be below kMaxEffectiveGain whenever the gain reaches it, as their difference is
// the divisor.
std::int32_t ForceCurveEntry(std::size_t i, std::uint32_t gain, std::uint32_t threshold) {
    double exponent = 1.0;
    if (gain >= threshold)
        exponent = 1.0 + 3.0 * static_cast<double>(gain - threshold) /
                             static_cast<double>(kMaxEffectiveGain - threshold);
    const double input = static_cast<double>(i) / 127.0;
    // Adding 0.5 before truncating rounds to the nearest integer, as the value is never negative.
    return static_cast<std::int32_t>(std::trunc(std::pow(input, 1.0 / exponent) * 127.0 + 0.5));
}

std::uint32_t ReadCurveThreshold(const SettingsBlock& block, const ModelSettingsDefaults& model) {
    const std::uint32_t threshold = LoadSetting(block.curveThreshold);
    return CurveThresholdValid(threshold) ? threshold : model.curveThreshold;
}

CenteringSpringLimits ReadCenteringSpringLimits(const SettingsBlock& block,
                                                const ModelSettingsDefaults& model) {
    const CenteringSpringLimits read = LoadCenteringSpringLimits(block);
    // The limits stand or fall together: one bad field brings in the model's whole set, so stored
    // and default limits never mix.
    return CenteringSpringLimitsValid(read, model) ? read : model.limits;
}

ForceBounds ReadForceBounds(const SettingsBlock& block, const ModelSettingsDefaults& model) {
    const ForceBounds read = {LoadSetting(block.forceMinimum), LoadSetting(block.forceMaximum)};
    if (ForceBoundsValid(read.minimum, read.maximum, model)) return read;
    return {model.forceMinimum, model.forceMaximum};
}

std::int32_t ReadForceCurve(const SettingsBlock& block, std::int32_t v) {
    // Clamping first keeps the magnitude usable as a table index and the negation below free of
    // overflow.
    v = std::clamp(v, -kForceCurveMaximum, kForceCurveMaximum);
    const std::int32_t magnitude = v < 0 ? -v : v;
    std::int32_t shaped = LoadSetting(block.forceCurve[magnitude]);
    // A bad entry falls back to the unshaped magnitude, so only that force level loses its
    // shaping.
    if (!ForceCurveEntryValid(static_cast<std::size_t>(magnitude), shaped)) shaped = magnitude;
    return v < 0 ? -shaped : shaped;
}

void WriteForceCurve(SettingsBlock& block, std::uint32_t gain, std::uint32_t threshold) {
    for (std::size_t i = 0; i < kForceCurveSize; ++i)
        StoreSetting(block.forceCurve[i], ForceCurveEntry(i, gain, threshold));
}

std::int32_t ReadGainSource(const std::int32_t* source) {
    if (!source) return static_cast<std::int32_t>(kDefaultGain);
    const std::int32_t value = LoadSetting(*source);
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (value < 0) return static_cast<std::int32_t>(kDefaultGain);
    return static_cast<std::int32_t>(CheckedDerivedGain(static_cast<std::uint32_t>(value)));
}
