#include "features/feature_2400_hybrid_tracking.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Hybrid = IIFeature2400HybridTracking;
using HybridReporting::SpeedInfo;

const PlainOperation kGetEnabled{0, kPlainRequest, 1};
const PlainOperation kSetEnabled{1};
const PlainOperation k2400GetMode{2, kPlainRequest, 1};
const PlainOperation k2400SetMode{3};

const PlainEvent kStateChange{FunctionFilter::only(1), 16, ShortPayload::Silent,
                              "Feature2400HybridTracking::Report::onHybridStateChange"};
const PlainEvent kRawData{FunctionFilter::only(15), 16, ShortPayload::Silent,
                          "Feature2400HybridTracking::Report::onHybridRawData"};

SpeedInfo decode_speed(const Bytes& p) {
    SpeedInfo s;
    s.byte0 = p[0];
    s.bytes12 = sign_extend16(be16_at(p, 1));
    s.bytes34 = sign_extend16(be16_at(p, 3));
    s.bytes56 = sign_extend16(be16_at(p, 5));
    s.bytes78 = sign_extend16(be16_at(p, 7));
    s.bytes910 = be16_at(p, 9);
    s.bytes1112 = be16_at(p, 11);
    s.bytes1415 = be16_at(p, 14);
    return s;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature2400HybridTracking, IFeature2400HybridTracking,
                        Feature2400HybridTracking::kFeatureId, kKxp20);

Feature2400HybridTracking::Feature2400HybridTracking(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2400HybridTracking::~Feature2400HybridTracking() = default;

bool Feature2400HybridTracking::GetEnabled(bool* enabled) {
    if (!enabled) return false;
    return run(*this, kGetEnabled, {}, [&](const Bytes& p) { *enabled = p[0] == 1; });
}

bool Feature2400HybridTracking::SetEnabled(u8 enabled) {
    return run(*this, kSetEnabled, {enabled});
}

bool Feature2400HybridTracking::GetMode(u32* mode) {
    if (!mode) return false;
    bool known = false;
    const bool answered = run(*this, k2400GetMode, {}, [&](const Bytes& p) {
        known = p[0] == 0 || p[0] == 1 || p[0] == 0xFF;
        if (known) *mode = p[0];
    });
    return answered && known;
}

bool Feature2400HybridTracking::SetMode(u8 mode) {
    return run(*this, k2400SetMode, {mode});
}

void Feature2400HybridTracking::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish<Hybrid::Report>(*this, kStateChange, function_id, payload, [](const Bytes& p) {
        return [info = decode_speed(p)](Hybrid::Report* s) { s->onHybridStateChange(info); };
    });
    publish<Hybrid::Report>(*this, kRawData, function_id, payload, [](const Bytes& p) {
        return [data = p](Hybrid::Report* s) { s->onHybridRawData(data); };
    });
}

} // namespace tarnic
