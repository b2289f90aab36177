#include "features/feature_8131_8133_8136_spring_damping_torque.h"

#include <utility>

#include "features/be16_setting.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetCenterSpring{0, kPlainRequest, 2};
const PlainOperation kSetCenterSpring{1};
const PlainEvent kCenterSpringEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                    "feature8131CenterSpring::Event::onCenterSpringUpdated"};

// No minimum of its own: requestSync hands over at least three bytes.
const PlainOperation kGetGlobalDamping{0};
const PlainOperation kSetGlobalDamping{1};
const PlainEvent kGlobalDampingEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                     "IFeature8133GlobalDamping::Report::OnGlobalDampingUpdated"};

const PlainOperation kGetTorqueInfo{0, kPlainRequest, 1};
const PlainOperation kGetTorqueLimit{1, kPlainRequest, 2};
const PlainOperation kSetTorqueLimit{2};
const PlainEvent kTorqueLimitEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                   "feature8136TorqueLimit::Event::onTorqueLimitUpdated"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8131CenterSpring, IFeature8131CenterSpring,
                        Feature8131CenterSpring::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature8133GlobalDamping, IFeature8133GlobalDamping,
                        Feature8133GlobalDamping::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature8136TorqueLimit, IFeature8136TorqueLimit,
                        Feature8136TorqueLimit::kFeatureId, kKxp20);

// ---- 0x8131 ----

Feature8131CenterSpring::Feature8131CenterSpring(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8131CenterSpring::~Feature8131CenterSpring() = default;

bool Feature8131CenterSpring::GetCenterSpring(u16* value) {
    return get_be16(*this, kGetCenterSpring, value);
}

bool Feature8131CenterSpring::SetCenterSpring(u16 value) {
    return set_be16(*this, kSetCenterSpring, value);
}

void Feature8131CenterSpring::handleFeatureReport(u32 function_id,
                                                  const std::vector<Byte>& payload) {
    publish_be16<IIFeature8131CenterSpring::Event>(
        *this, kCenterSpringEvent, function_id, payload,
        &IIFeature8131CenterSpring::Event::onCenterSpringUpdated);
}

// ---- 0x8133 ----

Feature8133GlobalDamping::Feature8133GlobalDamping(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8133GlobalDamping::~Feature8133GlobalDamping() = default;

bool Feature8133GlobalDamping::GetGlobalDamping(u16& value) {
    return get_be16(*this, kGetGlobalDamping, &value);
}

bool Feature8133GlobalDamping::SetGlobalDamping(u16 value) {
    return set_be16(*this, kSetGlobalDamping, value);
}

void Feature8133GlobalDamping::handleFeatureReport(u32 function_id,
                                                   const std::vector<Byte>& payload) {
    publish_be16<IIFeature8133GlobalDamping::Event>(
        *this, kGlobalDampingEvent, function_id, payload,
        &IIFeature8133GlobalDamping::Event::OnGlobalDampingUpdated);
}

// ---- 0x8136 ----

Feature8136TorqueLimit::Feature8136TorqueLimit(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8136TorqueLimit::~Feature8136TorqueLimit() = default;

bool Feature8136TorqueLimit::GetInfo(u8* info) {
    return run(*this, kGetTorqueInfo, {}, [&](const Bytes& p) {
        if (info) *info = p[0];
    });
}

bool Feature8136TorqueLimit::GetTorqueLimit(u16* value) {
    return get_be16(*this, kGetTorqueLimit, value);
}

bool Feature8136TorqueLimit::SetTorqueLimit(u16 value) {
    return set_be16(*this, kSetTorqueLimit, value);
}

void Feature8136TorqueLimit::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    publish_be16<IIFeature8136TorqueLimit::Event>(
        *this, kTorqueLimitEvent, function_id, payload,
        &IIFeature8136TorqueLimit::Event::onTorqueLimitUpdated);
}

} // namespace tarnic
