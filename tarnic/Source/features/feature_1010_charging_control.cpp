#include "features/feature_1010_charging_control.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetChargingControl{0, kPlainRequest, 2};
const PlainOperation kSetChargingControl{1};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1010ChargingControl, IFeature1010ChargingControl,
                        Feature1010ChargingControl::kFeatureId, kKxp20);

Feature1010ChargingControl::Feature1010ChargingControl(u32 feature_id, u8 feature_index,
                                                       std::weak_ptr<IDevice> device,
                                                       u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1010ChargingControl::~Feature1010ChargingControl() = default;

bool Feature1010ChargingControl::GetChargingControl(u8* value) {
    if (!value) return false;
    return run(*this, kGetChargingControl, {}, [&](const Bytes& p) { *value = p[0]; });
}

bool Feature1010ChargingControl::SetChargingControl(u8 value) {
    return run(*this, kSetChargingControl, {value});
}

} // namespace tarnic
