#include "features/feature_2205_pointer_motion_scaling.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetScaling{0, kPlainRequest, 2};
const PlainOperation kSetScaling{1, kPlainRequest, 0, ShortPayload::Error, true};

} // namespace

TARNIC_REGISTER_FEATURE(Feature2205PointerMotionScaling, IFeature2205PointerMotionScaling,
                        Feature2205PointerMotionScaling::kFeatureId, kKxp20);

Feature2205PointerMotionScaling::Feature2205PointerMotionScaling(u32 feature_id, u8 feature_index,
                                                                 std::weak_ptr<IDevice> device,
                                                                 u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2205PointerMotionScaling::~Feature2205PointerMotionScaling() = default;

bool Feature2205PointerMotionScaling::GetScaling(u32* scaling) {
    return run(*this, kGetScaling, {}, [&](const Bytes& p) {
        if (scaling) *scaling = be16_at(p, 0);
    });
}

bool Feature2205PointerMotionScaling::SetScaling(u16 scaling) {
    return run(*this, kSetScaling, be16_param(scaling));
}

} // namespace tarnic
