#include "features/feature_8330_microphone_polar_pattern.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using PolarPattern = IIFeature8330MicrophonePolarPattern::PolarPattern;

const PlainOperation kGetSupportedPolarPatterns{0, kPlainRequest, 1};
const PlainOperation kGetPolarPattern{1, kPlainRequest, 1};
const PlainOperation kSetPolarPattern{2, kPlainRequest, 1};
const PlainEvent kPatternChanged{
    FunctionFilter::only(0), 1, ShortPayload::Silent,
    "Feature8330MicrophonePolarPattern::Report::onMicPolarPatternChanged"};

// The one byte-to-pattern mapping of every decoding.
PolarPattern pattern_of(u8 value) {
    return value >= 1 && value <= 4 ? static_cast<PolarPattern>(value)
                                    : IIFeature8330MicrophonePolarPattern::Unknown;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8330MicrophonePolarPattern, IFeature8330MicrophonePolarPattern,
                        Feature8330MicrophonePolarPattern::kFeatureId, kKxp20);

Feature8330MicrophonePolarPattern::Feature8330MicrophonePolarPattern(u32 feature_id,
                                                                     u8 feature_index,
                                                                     std::weak_ptr<IDevice> device,
                                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8330MicrophonePolarPattern::~Feature8330MicrophonePolarPattern() = default;

bool Feature8330MicrophonePolarPattern::GetSupportedPolarPatterns(
    std::vector<PolarPattern>& patterns) {
    return run(*this, kGetSupportedPolarPatterns, {}, [&](const Bytes& p) {
        for (unsigned b = 0; b < 4; ++b)
            if (bit(p[0], b)) patterns.push_back(static_cast<PolarPattern>(b + 1));
    });
}

bool Feature8330MicrophonePolarPattern::GetPolarPattern(PolarPattern& pattern) {
    return run(*this, kGetPolarPattern, {}, [&](const Bytes& p) { pattern = pattern_of(p[0]); });
}

bool Feature8330MicrophonePolarPattern::SetPolarPattern(PolarPattern pattern,
                                                        PolarPattern& result) {
    return run(*this, kSetPolarPattern, {static_cast<Byte>(pattern & 0xFF)},
               [&](const Bytes& p) { result = pattern_of(p[0]); });
}

std::string Feature8330MicrophonePolarPattern::PolarPatternToString(PolarPattern pattern) {
    switch (pattern) {
    case Cardioid_Stereo: return "Cardioid_Stereo";
    case Cardioid_Mono: return "Cardioid_Mono";
    case Bidirectional: return "Bidirectional";
    case Omnidirectional: return "Omnidirectional";
    default: return "Unknown";
    }
}

u16 Feature8330MicrophonePolarPattern::PolarPatternToValue(PolarPattern pattern) {
    return pattern;
}

PolarPattern Feature8330MicrophonePolarPattern::PolarPatternFromValue(u8 value) {
    return pattern_of(value);
}

void Feature8330MicrophonePolarPattern::handleFeatureReport(u32 function_id,
                                                            const std::vector<Byte>& payload) {
    publish<IIFeature8330MicrophonePolarPattern::Report>(
        *this, kPatternChanged, function_id, payload, [](const Bytes& p) {
            const PolarPattern pattern = pattern_of(p[0]);
            return [pattern](IIFeature8330MicrophonePolarPattern::Report* s) {
                s->onMicPolarPatternChanged(pattern);
            };
        });
}

} // namespace tarnic
