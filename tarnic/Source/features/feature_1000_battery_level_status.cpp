#include "features/feature_1000_battery_level_status.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetLevelStatus{0, kPlainRequest, 3};
const PlainOperation kGetCapability{1, kCacheableRequest, 5};

const PlainEvent kLevelStatusEvent{
    FunctionFilter::any(), 3, ShortPayload::Error,
    "Feature1000BatteryUnifiedLeveStatus::Report::onBatteryLevelStatus"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1000BatteryUnifiedLeveStatus, IFeature1000BatteryUnifiedLevelStatus,
                        Feature1000BatteryUnifiedLeveStatus::kFeatureId, kKxp20);

Feature1000BatteryUnifiedLeveStatus::Feature1000BatteryUnifiedLeveStatus(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1000BatteryUnifiedLeveStatus::~Feature1000BatteryUnifiedLeveStatus() = default;

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus(short* level, short* next_level,
                                                                short* status) {
    return run(*this, kGetLevelStatus, {}, [&](const Bytes& p) {
        if (level) *level = p[0];
        if (next_level) *next_level = p[1];
        if (status) *status = p[2];
    });
}

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability(u16* first, u16* second, u32* third,
                                                               u32* fourth) {
    return run(*this, kGetCapability, {}, [&](const Bytes& p) {
        if (first) *first = p[0];
        if (second) *second = p[1];
        if (third) *third = be16_at(p, 2);
        if (fourth) *fourth = p[4];
    });
}

void Feature1000BatteryUnifiedLeveStatus::handleFeatureReport(u32 function_id,
                                                              const std::vector<Byte>& payload) {
    publish<IIFeature1000BatteryUnifiedLevelStatus::Report>(
        *this, kLevelStatusEvent, function_id, payload, [](const Bytes& p) {
            const short level = p[0], next_level = p[1], status = p[2];
            return [=](IIFeature1000BatteryUnifiedLevelStatus::Report* s) {
                s->onBatteryLevelStatus(level, next_level, status);
            };
        });
}

} // namespace tarnic
