#include "features/feature_1001_battery_voltage.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetBatteryInfo{0, kPlainRequest, 3, ShortPayload::Silent};
const PlainOperation k1001Trigger{1, kPlainRequest, 1};

const PlainEvent kBatteryInfoEvent{FunctionFilter::only(0), 4, ShortPayload::Silent,
                                   "IFeature1001BatteryVoltage::Report::OnBatteryInfoChange"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1001BatteryVoltage, IFeature1001BatteryVoltage,
                        Feature1001BatteryVoltage::kFeatureId, kKxp20);

Feature1001BatteryVoltage::Feature1001BatteryVoltage(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1001BatteryVoltage::~Feature1001BatteryVoltage() = default;

void Feature1001BatteryVoltage::decode_battery_info(const std::vector<Byte>& p, BatteryInfo& info) {
    info.voltage = be16_at(p, 0);
    const u8 status = byte_at(p, 2);
    info.status_bit7 = bit(status, 7);
    info.status_bit4 = bit(status, 4);
    info.status_bit3 = bit(status, 3);
    info.status_code = bits(status, 0, 3);
}

bool Feature1001BatteryVoltage::GetBatteryInfo(BatteryInfo& info) {
    return run(*this, kGetBatteryInfo, {}, [&](const Bytes& p) { decode_battery_info(p, info); });
}

bool Feature1001BatteryVoltage::Trigger() {
    return run(*this, k1001Trigger);
}

void Feature1001BatteryVoltage::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish<IIFeature1001BatteryVoltage::Report>(
        *this, kBatteryInfoEvent, function_id, payload, [](const Bytes& p) {
            BatteryInfo info;
            info.from_event = true;
            decode_battery_info(p, info);
            return [info](IIFeature1001BatteryVoltage::Report* s) { s->OnBatteryInfoChange(info); };
        });
}

} // namespace tarnic
