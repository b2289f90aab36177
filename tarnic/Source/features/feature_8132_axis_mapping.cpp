#include "features/feature_8132_axis_mapping.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8132GetInfo{0, kCacheableRequest, 1};
const PlainOperation k8132GetAxisInfo{1, kPlainRequest, 6};
const PlainOperation kGetAxisMapping{2, kPlainRequest, 2};
const PlainOperation kSetAxisMapping{3};
const PlainEvent kAxisUpdated{FunctionFilter::only(0), 2, ShortPayload::Silent,
                              "IFeature8132AxisMapping::Report::OnReportAxisUpdated"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8132AxisMapping, IFeature8132AxisMapping,
                        Feature8132AxisMapping::kFeatureId, kKxp20);

Feature8132AxisMapping::Feature8132AxisMapping(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8132AxisMapping::~Feature8132AxisMapping() = default;

bool Feature8132AxisMapping::GetInfo(u8& info) {
    return run(*this, k8132GetInfo, {}, [&](const Bytes& p) { info = p[0]; });
}

bool Feature8132AxisMapping::GetAxisInfo(u8 axis, AxisInfo& info) {
    return run(*this, k8132GetAxisInfo, {axis}, [&](const Bytes& p) {
        info.byte0 = p[0];
        info.byte1 = p[1];
        info.byte3 = p[3];
        info.byte2 = p[2];
        info.word4 = be16_at(p, 4);
    });
}

bool Feature8132AxisMapping::GetAxisMapping(u8 axis, u8& mapping) {
    // Byte 0 echoes the axis and is not read.
    return run(*this, kGetAxisMapping, {axis}, [&](const Bytes& p) { mapping = p[1]; });
}

bool Feature8132AxisMapping::SetAxisMapping(u8 axis, u8 mapping) {
    return run(*this, kSetAxisMapping, {axis, mapping});
}

void Feature8132AxisMapping::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    publish<IIFeature8132AxisMapping::Event>(*this, kAxisUpdated, function_id, payload,
                                             [](const Bytes& p) {
                                                 const u8 axis = p[0], mapping = p[1];
                                                 return [=](IIFeature8132AxisMapping::Event* s) {
                                                     s->OnReportAxisUpdated(axis, mapping);
                                                 };
                                             });
}

} // namespace tarnic
