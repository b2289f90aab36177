#include "features/feature_2230_angle_snapping.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetAngleSnapping{0, kPlainRequest, 1};
// Unlike most settings, not guarded by the configuration step.
const PlainOperation kSetAngleSnapping{1};

} // namespace

TARNIC_REGISTER_FEATURE(Feature2230AngleSnapping, IFeature2230AngleSnapping,
                        Feature2230AngleSnapping::kFeatureId, kKxp20);

Feature2230AngleSnapping::Feature2230AngleSnapping(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2230AngleSnapping::~Feature2230AngleSnapping() = default;

bool Feature2230AngleSnapping::GetAngleSnapping(bool& enabled) {
    return run(*this, kGetAngleSnapping, {}, [&](const Bytes& p) { enabled = p[0] == 1; });
}

bool Feature2230AngleSnapping::SetAngleSnapping(u8 enabled) {
    return run(*this, kSetAngleSnapping, {enabled});
}

} // namespace tarnic
