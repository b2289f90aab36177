#include "features/feature_2250_activity_tracking.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Tracking = IIFeature2250ActivityTracking;

const PlainOperation k2250GetMode{0, kPlainRequest, 1};
const PlainOperation k2250SetMode{1, kPlainRequest, 0, ShortPayload::Error, true};
const PlainOperation kFetchData{2, kPlainRequest, 16};

const PlainEvent k2250ModeChanged{FunctionFilter::only(1), 0, ShortPayload::Silent,
                                  "Feature2250ActivityTracking:::Event::onModeChanged"};
const PlainEvent kDataFetched{FunctionFilter::only(2), 16, ShortPayload::Error,
                              "Feature2250ActivityTracking:::Event::onDataFetched"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature2250ActivityTracking, IFeature2250ActivityTracking,
                        Feature2250ActivityTracking::kFeatureId, kKxp20);

Feature2250ActivityTracking::Feature2250ActivityTracking(u32 feature_id, u8 feature_index,
                                                         std::weak_ptr<IDevice> device,
                                                         u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2250ActivityTracking::~Feature2250ActivityTracking() = default;

bool Feature2250ActivityTracking::GetMode(bool& enabled, bool* flag) {
    return run(*this, k2250GetMode, {}, [&](const Bytes& p) {
        enabled = p[0] != 0;
        if (flag) *flag = bit(byte_at(p, 1), 0);
    });
}

bool Feature2250ActivityTracking::SetMode(u8 mode) {
    return run(*this, k2250SetMode, {mode});
}

bool Feature2250ActivityTracking::FetchData(u32& value1, u32& value2, u32& value3, u32& value4) {
    return run(*this, kFetchData, {}, [&](const Bytes& p) {
        value1 = be32_at(p, 0);
        value2 = be32_at(p, 4);
        value3 = be32_at(p, 8);
        value4 = be32_at(p, 12);
    });
}

void Feature2250ActivityTracking::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                           const std::vector<Byte>& payload) {
    publish<Tracking::Event>(*this, k2250ModeChanged, function_id, payload,
                             [software_id](const Bytes& p) {
                                 const bool enabled = byte_at(p, 0) != 0;
                                 return [software_id, enabled](Tracking::Event* s) {
                                     s->onModeChanged(software_id, enabled);
                                 };
                             });
    publish<Tracking::Event>(
        *this, kDataFetched, function_id, payload, [software_id](const Bytes& p) {
            const u32 v1 = be32_at(p, 0), v2 = be32_at(p, 4), v3 = be32_at(p, 8),
                      v4 = be32_at(p, 12);
            return [=](Tracking::Event* s) { s->onDataFetched(software_id, v1, v2, v3, v4); };
        });
}

} // namespace tarnic
