#include "features/feature_1d4b_wireless_status.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

const features::PlainEvent k1D4BStatusEvent{
    features::FunctionFilter::any(), 3, features::ShortPayload::Error,
    "Feature1D4BWirelessStatus::Report::onWirelessStatusEvent"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1D4BWirelessStatus, IFeature1D4BWirelessStatus,
                        Feature1D4BWirelessStatus::kFeatureId, features::kKxp20);

Feature1D4BWirelessStatus::Feature1D4BWirelessStatus(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1D4BWirelessStatus::~Feature1D4BWirelessStatus() = default;

void Feature1D4BWirelessStatus::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    features::publish<IIFeature1D4BWirelessStatus::Report>(
        *this, k1D4BStatusEvent, function_id, payload, [](const std::vector<Byte>& p) {
            const bool first = p[0] == 1, second = p[1] == 1, third = p[2] == 1;
            return [first, second, third](IIFeature1D4BWirelessStatus::Report* s) {
                s->onWirelessStatusEvent(first, second, third);
            };
        });
}

} // namespace tarnic
