// Shared settings blocks as any process of the session may leave them, read
// the way the driver reads them: whatever a block holds, the checked reads
// give values that are safe as indexes, bounds and divisors, and the curve
// rebuilt from them is one that some gain makes.
//
// An input is a model index byte and then the block. The mutator starts every
// input from a model's valid default block and changes a few fields at a
// time, so that most inputs pass the plausibility check and reach the reads
// and the curve behind it; plain byte mutations still come now and then.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

#include "driver/settings_block.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::size_t kModels = std::size(kModelSettingsDefaults);
constexpr std::size_t kInputSize = 1 + sizeof(SettingsBlock);

void require(bool condition) {
    if (!condition) std::abort();
}

const ModelSettingsDefaults& ModelOf(std::uint8_t index) {
    return kModelSettingsDefaults[index % kModels];
}

// A block as the driver's defaults leave it for the model.
SettingsBlock DefaultBlock(const ModelSettingsDefaults& model) {
    SettingsBlock b{};
    const std::uint8_t loaded = kSettingLoaded;
    const std::uint8_t both = kSettingStored | kSettingLoaded;
    const bool rumble = model.stored == StoredSettings::Rumble;
    const bool centering = model.stored == StoredSettings::Centering;
    b.curveThreshold = model.curveThreshold;
    b.overallStrength = b.deviceGain = b.effectiveGain = kDefaultGain;
    b.springStrength = b.damperStrength = b.centeringSpring = kDefaultGain;
    b.effectiveSpringGain = b.effectiveDamperGain = kDefaultGain;
    b.effectiveSpringGainFlags = b.effectiveDamperGainFlags = both;
    b.overallStrengthFlags = b.springStrengthFlags = b.damperStrengthFlags = both;
    b.forceEnabled = 1;
    b.forceEnabledFlags = both;
    b.centeringSpringFlags = b.persistentCenteringSpringFlags = centering ? both : loaded;
    b.centeringSpringState = 100;
    b.centeringSpringStateFlags = loaded;
    b.amplitudeBasedForceThreshold = kDefaultAmplitudeThreshold;
    const std::uint8_t rumbleFlags = rumble ? both : loaded;
    b.amplitudeBasedForceFlags = b.amplitudeBasedForceThresholdFlags = rumbleFlags;
    b.deltaSpringXAdjustFlags = b.deltaSpringYAdjustFlags = rumbleFlags;
    b.deltaSpringAdjustDownFlags = b.flipDeltaSpringToYFlags = rumbleFlags;
    b.csMinK = model.limits.minK;
    b.csDefaultK = model.limits.defaultK;
    b.csMaxK = model.limits.maxK;
    b.csMinClip = model.limits.minClip;
    b.csDefaultClip = model.limits.defaultClip;
    b.csMaxClip = model.limits.maxClip;
    b.centeringSpringLimitsFlags = loaded;
    b.reportId = model.reportId;
    b.forceMinimum = model.forceMinimum;
    b.forceMaximum = model.forceMaximum;
    WriteForceCurve(b, kDefaultGain, model.curveThreshold);
    return b;
}

// ---- the mutator

struct Field {
    std::size_t offset;
    std::size_t size;
};

#define FIELD(name)                                                                                \
    Field {                                                                                        \
        offsetof(SettingsBlock, name), sizeof(SettingsBlock::name)                                 \
    }
const Field kFields[] = {
    FIELD(changeStamp),
    FIELD(curveThreshold),
    FIELD(overallStrength),
    FIELD(deviceGain),
    FIELD(effectiveGain),
    FIELD(springStrength),
    FIELD(effectiveSpringGain),
    FIELD(damperStrength),
    FIELD(effectiveDamperGain),
    FIELD(centeringSpring),
    FIELD(persistentCenteringSpring),
    FIELD(forceEnabled),
    FIELD(centeringSpringState),
    FIELD(amplitudeBasedForce),
    FIELD(amplitudeBasedForceThreshold),
    FIELD(deltaSpringXAdjust),
    FIELD(deltaSpringYAdjust),
    FIELD(deltaSpringAdjustDown),
    FIELD(flipDeltaSpringToY),
    FIELD(csMinK),
    FIELD(csDefaultK),
    FIELD(csMaxK),
    FIELD(csMinClip),
    FIELD(csDefaultClip),
    FIELD(csMaxClip),
    FIELD(reportId),
    FIELD(forceMinimum),
    FIELD(forceMaximum),
};
#undef FIELD

// Values at the edges of the ranges the reads check.
constexpr std::uint32_t kEdges[] = {
    0,     1,     2,     7,     8,      0x7F,       0x80,       0x81,       246,
    247,   255,   256,   6320,  9000,   9500,       10000,      10001,      14999,
    15000, 15001, 22500, 22501, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
};

Field PickField(std::minstd_rand& random) {
    // A curve entry as often as one of the other fields.
    const std::size_t choice = random() % (std::size(kFields) + 1);
    if (choice < std::size(kFields)) return kFields[choice];
    const std::size_t entry = random() % kForceCurveSize;
    return {offsetof(SettingsBlock, forceCurve) + entry * sizeof(std::int32_t),
            sizeof(std::int32_t)};
}

void Mutate(std::uint8_t* input, std::minstd_rand& random) {
    SettingsBlock block;
    std::memcpy(&block, input + 1, sizeof(block));
    auto* bytes = reinterpret_cast<std::uint8_t*>(&block);
    switch (random() % 5) {
    case 0: {
        const Field field = PickField(random);
        LLVMFuzzerMutate(bytes + field.offset, field.size, field.size);
        break;
    }
    case 1: {
        const Field field = PickField(random);
        const std::uint32_t edge = kEdges[random() % std::size(kEdges)];
        std::memcpy(bytes + field.offset, &edge, field.size);
        break;
    }
    case 2: {
        // A gain above or below the threshold, with the curve that gain makes.
        const std::uint32_t gain = random() % (kMaxEffectiveGain + 1);
        block.effectiveGain = gain;
        if (random() % 2) block.curveThreshold = 1 + random() % (kMaxEffectiveGain - 1);
        WriteForceCurve(block, gain, block.curveThreshold);
        break;
    }
    case 3: input[0] = static_cast<std::uint8_t>(random() % kModels); break;
    default: {
        // The range check's neighbours: one more or one less.
        const Field field = PickField(random);
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + field.offset, field.size);
        value += random() % 2 ? 1 : static_cast<std::uint32_t>(-1);
        std::memcpy(bytes + field.offset, &value, field.size);
        break;
    }
    }
    std::memcpy(input + 1, &block, sizeof(block));
}

// ---- the checks

bool SameSign(std::int32_t a, std::int32_t b) {
    return (a < 0) == (b < 0) || a == 0 || b == 0;
}

void CheckReads(const SettingsBlock& block, const ModelSettingsDefaults& model) {
    const bool plausible = SettingsBlockPlausible(block, model);

    const std::uint32_t threshold = ReadCurveThreshold(block, model);
    require(CurveThresholdValid(threshold));
    const ForceBounds bounds = ReadForceBounds(block, model);
    require(ForceBoundsValid(bounds.minimum, bounds.maximum, model));
    const CenteringSpringLimits limits = ReadCenteringSpringLimits(block, model);
    require(CenteringSpringLimitsValid(limits, model));
    const std::uint32_t gain = CheckedEffectiveGain(block.effectiveGain);
    require(gain <= kMaxEffectiveGain);
    for (std::uint32_t strength :
         {block.overallStrength, block.springStrength, block.damperStrength, block.centeringSpring})
        require(CheckedStrength(strength) <= kMaxStrength);
    require(CheckedDeviceGain(block.deviceGain) <= kMaxDeviceGain);
    require(CheckedAmplitudeThreshold(block.amplitudeBasedForceThreshold) <=
            kMaxAmplitudeThreshold);
    for (const std::uint32_t* field : {&block.effectiveGain, &block.effectiveSpringGain,
                                       &block.effectiveDamperGain, &block.springStrength}) {
        const std::int32_t source = ReadGainSource(reinterpret_cast<const std::int32_t*>(field));
        require(source >= 0 && static_cast<std::uint32_t>(source) <= kMaxDerivedGain);
    }
    require(ReadGainSource(nullptr) == static_cast<std::int32_t>(kDefaultGain));

    // The lookup keeps the sign, stays between the identity and the strongest
    // curve, and takes any argument.
    for (std::int32_t v = -kForceCurveMaximum - 3; v <= kForceCurveMaximum + 3; ++v) {
        const std::int32_t shaped = ReadForceCurve(block, v);
        const std::int32_t limited = std::clamp(v, -kForceCurveMaximum, kForceCurveMaximum);
        const std::int32_t magnitude = limited < 0 ? -limited : limited;
        require(SameSign(shaped, limited));
        require(ForceCurveEntryValid(static_cast<std::size_t>(magnitude),
                                     shaped < 0 ? -shaped : shaped));
        if (plausible) require(shaped * (limited < 0 ? -1 : 1) == block.forceCurve[magnitude]);
    }

    if (plausible) {
        // A plausible block is read as it stands.
        require(threshold == block.curveThreshold);
        require(bounds.minimum == block.forceMinimum && bounds.maximum == block.forceMaximum);
        require(limits.minK == block.csMinK && limits.maxClip == block.csMaxClip);
        require(gain == block.effectiveGain);
    }

    // The curve rebuilt from the checked gain and threshold is a valid one:
    // rising from 0 to 127, and plausible wherever the block was.
    SettingsBlock rebuilt = block;
    WriteForceCurve(rebuilt, gain, threshold);
    require(rebuilt.forceCurve[0] == 0 && rebuilt.forceCurve[kForceCurveMaximum] == 127);
    for (std::size_t i = 0; i < kForceCurveSize; ++i) {
        require(ForceCurveEntryValid(i, rebuilt.forceCurve[i]));
        if (i > 0) require(rebuilt.forceCurve[i - 1] <= rebuilt.forceCurve[i]);
        if (gain <= threshold) require(rebuilt.forceCurve[i] == static_cast<std::int32_t>(i));
    }
    if (plausible) require(SettingsBlockPlausible(rebuilt, model));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every model's defaults pass the checks they are vetted by.
    for (const ModelSettingsDefaults& model : kModelSettingsDefaults)
        require(SettingsBlockPlausible(DefaultBlock(model), model));
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    if (maxSize < kInputSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::minstd_rand random(seed);
    if (size != kInputSize) {
        data[0] = static_cast<std::uint8_t>(random() % kModels);
        const SettingsBlock block = DefaultBlock(ModelOf(data[0]));
        std::memcpy(data + 1, &block, sizeof(block));
    }
    // Now and then whole-input byte mutations, to meet blocks no field edit makes.
    if (random() % 16 == 0) return LLVMFuzzerMutate(data, kInputSize, kInputSize);
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < edits; ++i)
        Mutate(data, random);
    return kInputSize;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ModelSettingsDefaults& model = ModelOf(size > 0 ? data[0] : 0);
    // A short input changes the start of the model's default block.
    SettingsBlock block = DefaultBlock(model);
    if (size > 1) std::memcpy(&block, data + 1, std::min(size - 1, sizeof(block)));
    CheckReads(block, model);
    return 0;
}
