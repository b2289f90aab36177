#include "driver/settings_block.h"

#include <array>
#include <cmath>

bool SettingsBlockPlausible(const SettingsBlock& block, const ModelSettingsDefaults& model) {
    if (!CurveThresholdValid(LoadSetting(block.curveThreshold))) return false;
    if (!ForceBoundsValid(LoadSetting(block.forceMinimum), LoadSetting(block.forceMaximum), model))
        return false;
    const CenteringSpringLimits limits = {
        LoadSetting(block.csMinK),        LoadSetting(block.csDefaultK),
        LoadSetting(block.csMaxK),        LoadSetting(block.csMinClip),
        LoadSetting(block.csDefaultClip), LoadSetting(block.csMaxClip)};
    if (!CenteringSpringLimitsValid(limits, model)) return false;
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

bool ForceCurveEntryValid(std::size_t i, std::int32_t entry) {
    static const auto strongest = [] {
        std::array<std::int32_t, kForceCurveSize> curve{};
        for (std::size_t k = 0; k < kForceCurveSize; ++k)
            curve[k] = ForceCurveEntry(k, kMaxEffectiveGain, 1);
        return curve;
    }();
    return i < kForceCurveSize && static_cast<std::int32_t>(i) <= entry && entry <= strongest[i];
}

std::int32_t ForceCurveEntry(std::size_t i, std::uint32_t gain, std::uint32_t threshold) {
    double exponent = 1.0;
    if (gain >= threshold)
        exponent = 1.0 + 3.0 * static_cast<double>(gain - threshold) /
                             static_cast<double>(kMaxEffectiveGain - threshold);
    const double input = static_cast<double>(i) / 127.0;
    return static_cast<std::int32_t>(std::trunc(std::pow(input, 1.0 / exponent) * 127.0 + 0.5));
}
