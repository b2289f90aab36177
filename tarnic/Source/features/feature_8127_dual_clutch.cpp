#include "features/feature_8127_dual_clutch.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8127GetInfo{0};
// A reply shorter than the four bytes decoded is not an error: the missing
// bytes read as 0.
const PlainOperation k8127GetValue{1};
const PlainOperation kGetSettings{2};
const PlainOperation kSetSettings{3};
const PlainEvent kSettingsChanged{FunctionFilter::only(0), 6, ShortPayload::Silent,
                                  "feature8127dualclutch::report::OnSettingsChanged"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8127DualClutch, IFeature8127DualClutch,
                        Feature8127DualClutch::kFeatureId, kKxp20);

Feature8127DualClutch::Feature8127DualClutch(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8127DualClutch::~Feature8127DualClutch() = default;

bool Feature8127DualClutch::GetInfo(u32* info) {
    return run(*this, k8127GetInfo, {}, [&](const Bytes& p) {
        if (info) *info = byte_at(p, 0);
    });
}

bool Feature8127DualClutch::GetValue(u8 selector, u32* value) {
    return run(*this, k8127GetValue, {selector}, [&](const Bytes& p) {
        if (value) *value = be32_at(p, 0);
    });
}

bool Feature8127DualClutch::GetSettings(bool* b0, u32* b1, u32* b2, bool* b3) {
    return run(*this, kGetSettings, {0, 0, 0, 0}, [&](const Bytes& p) {
        if (b0) *b0 = byte_at(p, 0) != 0;
        if (b1) *b1 = byte_at(p, 1);
        if (b2) *b2 = byte_at(p, 2);
        if (b3) *b3 = byte_at(p, 3) != 0;
    });
}

bool Feature8127DualClutch::SetSettings(u8 b0, u8 b1, u8 b2, u8 b3) {
    return run(*this, kSetSettings, {b0, b1, b2, b3});
}

void Feature8127DualClutch::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8127DualClutch::Report>(
        *this, kSettingsChanged, function_id, payload, [](const Bytes& p) {
            const bool first = p[0] != 0, fourth = p[3] != 0, sixth = p[5] != 0;
            const i32 second = p[1], third = p[2];
            const auto state = static_cast<IIFeature8127DualClutch::DualClutchState>(p[4]);
            return [=](IIFeature8127DualClutch::Report* s) {
                s->OnSettingsChanged(first, second, third, fourth, state, sixth);
            };
        });
}

} // namespace tarnic
