#include "features/feature_1004_unified_battery.h"

#include <optional>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Level = IIFeature1004UnifiedBattery::BatteryLevel;
using Charging = IIFeature1004UnifiedBattery::ChargingStatus;
using ExternalPower = IIFeature1004UnifiedBattery::ExternalPowerStatus;

const PlainOperation k1004GetInfo{0, kPlainRequest, 2};
const PlainOperation k1004GetStatus{1, kPlainRequest, 4};
const PlainOperation k1004Trigger{2};

// The event reads bytes 0-3; the device core pads every report to 20 bytes.
const PlainEvent kBatteryStatusEvent{FunctionFilter::only(0), 0, ShortPayload::Silent,
                                     "IFeature1004UnifiedBattery::BatteryStatus::onBatteryStatus"};

// The lowest of bits 0-3 that is set; none of them set gives nothing.
std::optional<Level> level_bits(u8 byte) {
    for (unsigned b = 0; b < 4; ++b)
        if (bit(byte, b)) return static_cast<Level>(b);
    return std::nullopt;
}

} // namespace

std::string to_string(IIFeature1004UnifiedBattery::BatteryLevel level) {
    switch (level) {
    case Level::Critical: return "Critical";
    case Level::Low: return "Low";
    case Level::Good: return "Good";
    case Level::Full: return "Full";
    }
    return "Unknown";
}

TARNIC_REGISTER_FEATURE(Feature1004UnifiedBattery, IFeature1004UnifiedBattery,
                        Feature1004UnifiedBattery::kFeatureId, kKxp20);

Feature1004UnifiedBattery::Feature1004UnifiedBattery(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1004UnifiedBattery::~Feature1004UnifiedBattery() = default;

bool Feature1004UnifiedBattery::GetInfo(u8* first, u8* second) {
    return run(*this, k1004GetInfo, {}, [&](const Bytes& p) {
        if (first) *first = p[0];
        if (second) *second = p[1];
    });
}

bool Feature1004UnifiedBattery::GetStatus(unsigned int* charge, BatteryLevel* level,
                                          ChargingStatus* charging,
                                          ExternalPowerStatus* external_power) {
    return run(*this, k1004GetStatus, {}, [&](const Bytes& p) {
        if (charge) *charge = p[0];
        const std::optional<Level> found = level_bits(p[1]);
        if (level && found) *level = *found;
        if (charging) *charging = static_cast<Charging>(p[2]);
        if (external_power) *external_power = static_cast<ExternalPower>(p[3]);
    });
}

bool Feature1004UnifiedBattery::Trigger() {
    return run(*this, k1004Trigger);
}

void Feature1004UnifiedBattery::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish<IIFeature1004UnifiedBattery::BatteryStatus>(
        *this, kBatteryStatusEvent, function_id, payload, [](const Bytes& p) {
            const unsigned int charge = byte_at(p, 0);
            const Level level = level_bits(byte_at(p, 1)).value_or(Level::Full);
            const auto charging = static_cast<Charging>(bits(byte_at(p, 2), 0, 3));
            const auto external_power = static_cast<ExternalPower>(bits(byte_at(p, 3), 0, 3));
            return [=](IIFeature1004UnifiedBattery::BatteryStatus* s) {
                s->onBatteryStatus(charge, level, charging, external_power);
            };
        });
}

} // namespace tarnic
