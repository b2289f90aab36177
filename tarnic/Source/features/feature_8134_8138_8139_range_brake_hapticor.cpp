#include "features/feature_8134_8138_8139_range_brake_hapticor.h"

#include <utility>

#include "features/be16_setting.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetRangeInfo{0, kCacheableRequest, 6};
const PlainOperation kGetOperatingRange{1, kPlainRequest, 2};
const PlainOperation kSetOperatingRange{2};
const PlainEvent kRangeEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                             "feature8138OperatingRange::report::operatingRangeUpdated"};

constexpr u32 kGetBrakeInfo = 0;
constexpr u32 kGetMaxLoadPoint = 1;
const PlainOperation kSetMaxLoadPoint{2};
const PlainEvent kLoadPointEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                 "IFeature8134BrakeForce::Report::OnMaxLoadPointChanged"};

const PlainOperation kGetGainKF{0, kPlainRequest, 2};
const PlainOperation kSetGainKF{1};
const PlainOperation kGetGainHC{2, kPlainRequest, 2};
const PlainOperation kSetGainHC{3};
const PlainEvent kGainKFEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                              "feature8139Hapticor::report::onGainKFUpdated"};
const PlainEvent kGainHCEvent{FunctionFilter::only(1), 2, ShortPayload::Silent,
                              "feature8139Hapticor::report::onGainHCUpdated"};

// The brake's reads check no length: the payload starts as `width` zero
// bytes, and requestSync keeps it at least that long.
bool read_zero_filled(Feature& f, u32 function, std::size_t width, Bytes& payload) {
    payload.assign(width, 0);
    return f.requestSync(function, {}, payload, kPlainRequest);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8138OperatingRange, IFeature8138OperatingRange,
                        Feature8138OperatingRange::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature8134BrakeForce, IFeature8134BrakeForce,
                        Feature8134BrakeForce::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature8139Hapticor, IFeature8139Hapticor, Feature8139Hapticor::kFeatureId,
                        kKxp20);

// ---- 0x8138 ----

Feature8138OperatingRange::Feature8138OperatingRange(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8138OperatingRange::~Feature8138OperatingRange() = default;

bool Feature8138OperatingRange::GetInfo(u16* minimum, u16* maximum, u16* third) {
    return run(*this, kGetRangeInfo, {}, [&](const Bytes& p) {
        if (minimum) *minimum = be16_at(p, 0);
        if (maximum) *maximum = be16_at(p, 2);
        if (third) *third = be16_at(p, 4);
    });
}

bool Feature8138OperatingRange::GetOperatingRange(u16& range) {
    return get_be16(*this, kGetOperatingRange, &range);
}

bool Feature8138OperatingRange::SetOperatingRange(u16 range) {
    // The limits may come from the response cache; nothing holds them
    // between the check and the write.
    u16 minimum = 0, maximum = 0;
    if (!GetInfo(&minimum, &maximum, nullptr)) return false;
    if (range < minimum || range > maximum) return false;
    return set_be16(*this, kSetOperatingRange, range);
}

void Feature8138OperatingRange::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish_be16<IIFeature8138OperatingRange::Event>(
        *this, kRangeEvent, function_id, payload,
        &IIFeature8138OperatingRange::Event::operatingRangeUpdated);
}

// ---- 0x8134 ----

Feature8134BrakeForce::Feature8134BrakeForce(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8134BrakeForce::~Feature8134BrakeForce() = default;

bool Feature8134BrakeForce::GetInfo(u8* info) {
    Bytes payload;
    if (!read_zero_filled(*this, kGetBrakeInfo, 1, payload)) return false;
    if (info) *info = payload[0];
    return true;
}

bool Feature8134BrakeForce::GetMaxLoadPoint(u16* loadPoint) {
    Bytes payload;
    if (!read_zero_filled(*this, kGetMaxLoadPoint, 2, payload)) return false;
    if (loadPoint) *loadPoint = be16_at(payload, 0);
    return true;
}

bool Feature8134BrakeForce::SetMaxLoadPoint(u16 loadPoint) {
    return set_be16(*this, kSetMaxLoadPoint, loadPoint);
}

void Feature8134BrakeForce::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish_be16<IIFeature8134BrakeForce::Event>(
        *this, kLoadPointEvent, function_id, payload,
        &IIFeature8134BrakeForce::Event::OnMaxLoadPointChanged);
}

// ---- 0x8139 ----

Feature8139Hapticor::Feature8139Hapticor(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8139Hapticor::~Feature8139Hapticor() = default;

bool Feature8139Hapticor::GetGainKF(u16& gain) {
    return get_be16(*this, kGetGainKF, &gain);
}

bool Feature8139Hapticor::SetGainKF(u16 gain) {
    return set_be16(*this, kSetGainKF, gain);
}

bool Feature8139Hapticor::GetGainHC(u16& gain) {
    return get_be16(*this, kGetGainHC, &gain);
}

bool Feature8139Hapticor::SetGainHC(u16 gain) {
    return set_be16(*this, kSetGainHC, gain);
}

void Feature8139Hapticor::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    using Event = IIFeature8139Hapticor::Event;
    publish_be16<Event>(*this, kGainKFEvent, function_id, payload, &Event::onGainKFUpdated);
    publish_be16<Event>(*this, kGainHCEvent, function_id, payload, &Event::onGainHCUpdated);
}

} // namespace tarnic
