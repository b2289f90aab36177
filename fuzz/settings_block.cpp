// Arbitrary shared settings blocks against the checks through which the
// driver reads them: a block that passes must hold only values that are safe
// as indexes, bounds and divisors, and the curve formula must stay in bounds
// for every gain and threshold the checks let through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/settings_block.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr ModelSettingsDefaults kRumbleLike = {
    0xB101, StoredSettings::Rumble, 10000, {0, 4, 7, 0, 100, 150}, 1, 0, 255, 0};

void check_block(const SettingsBlock& block, const ModelSettingsDefaults& model) {
    if (!SettingsBlockPlausible(block, model)) return;
    require(CurveThresholdValid(block.curveThreshold));
    require(block.forceMinimum <= model.neutralForce && model.neutralForce <= block.forceMaximum);
    require(block.overallStrength <= kMaxStrength && block.springStrength <= kMaxStrength);
    require(block.damperStrength <= kMaxStrength && block.centeringSpring <= kMaxStrength);
    require(block.deviceGain <= kMaxDeviceGain && block.effectiveGain <= kMaxEffectiveGain);
    for (std::size_t i = 0; i < kForceCurveSize; ++i) {
        require(block.forceCurve[i] >= 0 && block.forceCurve[i] <= kForceCurveMaximum);
    }
    require(block.csMinK <= block.csDefaultK && block.csDefaultK <= block.csMaxK);
    require(block.csMinClip <= block.csDefaultClip && block.csDefaultClip <= block.csMaxClip);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SettingsBlock block{};
    std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
    check_block(block, kBaseSettingsDefaults);
    check_block(block, kRumbleLike);

    // The curve a checked gain and threshold produce is a valid curve.
    const std::uint32_t gain = CheckedValue(block.effectiveGain, kMaxEffectiveGain, kDefaultGain);
    const std::uint32_t threshold = CurveThresholdValid(block.curveThreshold)
                                        ? block.curveThreshold
                                        : kBaseSettingsDefaults.curveThreshold;
    for (std::size_t i = 0; i < kForceCurveSize; ++i) {
        require(ForceCurveEntryValid(i, ForceCurveEntry(i, gain, threshold)));
    }
    return 0;
}
