#include "features/feature_1805_oob_state.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kSetOOBState{0};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1805OOBState, IFeature1805OOBState, Feature1805OOBState::kFeatureId,
                        kKxp20);

Feature1805OOBState::Feature1805OOBState(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1805OOBState::~Feature1805OOBState() = default;

void Feature1805OOBState::SetOOBState() {
    clear_last_error();
    run(*this, kSetOOBState);
}

} // namespace tarnic
