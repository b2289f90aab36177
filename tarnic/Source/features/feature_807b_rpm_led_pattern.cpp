#include "features/feature_807b_rpm_led_pattern.h"

#include <algorithm>
#include <utility>

#include "features/byte_packing.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Description = IIFeature807BRpmLedPattern::Description;

const PlainOperation k807BGetInfo{0, kCacheableRequest, 5, ShortPayload::Silent};
const PlainOperation kGetPattern{1, kPlainRequest, 3, ShortPayload::Silent};
const PlainOperation kSetPattern{2};
const PlainOperation kGetPatternName{3, kPlainRequest, 2, ShortPayload::Silent};
const PlainOperation kSetPatternName{4};

// Description bytes.
constexpr std::size_t kFirstIndexCount = 0;
constexpr std::size_t kSecondIndexCount = 1;
constexpr std::size_t kLongestName = 2;
constexpr std::size_t kValueKind = 3;
constexpr std::size_t kValueCount = 4;

constexpr u8 k807BValues24Bit = 1;
constexpr u8 k807BValues8Bit = 2;
constexpr u8 k807BValues1Bit = 3;

bool known_kind(const Description& d) {
    const u8 kind = d[kValueKind];
    return kind == k807BValues24Bit || kind == k807BValues8Bit || kind == k807BValues1Bit;
}

// The index equal to the sum of the two counts is taken too.
bool index_in_range(const Description& d, u8 index) {
    return u32{index} <= u32{d[kFirstIndexCount]} + u32{d[kSecondIndexCount]};
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature807BRpmLedPattern, IFeature807BRpmLedPattern,
                        Feature807BRpmLedPattern::kFeatureId, kKxp20);

Feature807BRpmLedPattern::Feature807BRpmLedPattern(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature807BRpmLedPattern::~Feature807BRpmLedPattern() = default;

bool Feature807BRpmLedPattern::GetInfo(Description* description) {
    if (!description) return false;
    return run(*this, k807BGetInfo, {}, [&](const Bytes& p) {
        std::copy_n(p.begin(), description->size(), description->begin());
    });
}

bool Feature807BRpmLedPattern::GetPattern(u8 index, u8* attribute, std::vector<u32>& values) {
    if (!attribute) return false;
    Description d{};
    if (!GetInfo(&d)) return false;
    bool decoded = false;
    const bool answered = run(*this, kGetPattern, {index}, [&](const Bytes& p) {
        *attribute = p[1];
        const Bytes packed(p.begin() + 2, p.end());
        const u8 count = d[kValueCount];
        switch (d[kValueKind]) {
        case k807BValues24Bit: unpack_rgb24(count, values, packed); break;
        case k807BValues8Bit: unpack_bytes(count, values, packed); break;
        case k807BValues1Bit: unpack_bits(count, values, packed); break;
        default: return;
        }
        decoded = true;
    });
    return answered && decoded;
}

bool Feature807BRpmLedPattern::SetPattern(u8 index, u8 attribute, const std::vector<u32>& values) {
    Description d{};
    if (!GetInfo(&d)) return false;
    if (!index_in_range(d, index) || !known_kind(d)) return false;
    Bytes parameters{index, attribute};
    // Not split across reports: a list the output report cannot carry fails
    // in the write.
    const u8 count = d[kValueCount];
    switch (d[kValueKind]) {
    case k807BValues24Bit: pack_rgb24(count, parameters, values); break;
    case k807BValues8Bit: pack_bytes(count, parameters, values); break;
    case k807BValues1Bit: pack_bits(count, parameters, values); break;
    }
    return run(*this, kSetPattern, parameters);
}

bool Feature807BRpmLedPattern::GetPatternName(u8 index, std::string& name) {
    return run(*this, kGetPatternName, {index}, [&](const Bytes& p) {
        // A length beyond the reply takes the bytes the reply holds.
        const std::size_t length = std::min<std::size_t>(p[1], p.size() - 2);
        name.assign(p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    });
}

bool Feature807BRpmLedPattern::SetPatternName(u8 index, const std::string& name) {
    Description d{};
    if (!GetInfo(&d)) return false;
    if (!index_in_range(d, index) || name.size() > d[kLongestName]) return false;
    Bytes parameters{index, static_cast<Byte>(name.size())};
    parameters.insert(parameters.end(), name.begin(), name.end());
    return run(*this, kSetPatternName, parameters);
}

} // namespace tarnic
