#include "features/feature_8111_latency_monitoring.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8111GetInfo{0, kPlainRequest, 3};
const PlainOperation kConfigure{1};
const PlainEvent kLatencyEvent{FunctionFilter::only(0), 16, ShortPayload::Silent,
                               "Feature8111LatencyMonitoring::Report::onLatencyEvent"};

constexpr std::size_t kThresholds = 6;
constexpr u32 kLargestThreshold = 0xFF;

} // namespace

TARNIC_REGISTER_FEATURE(Feature8111LatencyMonitoring, IFeature8111LatencyMonitoring,
                        Feature8111LatencyMonitoring::kFeatureId, kKxp20);

Feature8111LatencyMonitoring::Feature8111LatencyMonitoring(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8111LatencyMonitoring::~Feature8111LatencyMonitoring() = default;

bool Feature8111LatencyMonitoring::GetInfo(LatencyMonitoringInfo& info) {
    return run(*this, k8111GetInfo, {}, [&](const Bytes& p) { info = {p[0], p[1], p[2]}; });
}

bool Feature8111LatencyMonitoring::Configure(bool enable, u8 mode,
                                             const std::vector<u32>& thresholds) {
    if (enable && thresholds.size() != kThresholds) return false;
    if (std::adjacent_find(thresholds.begin(), thresholds.end(), std::greater_equal<u32>()) !=
        thresholds.end())
        return false;
    // Only the low byte of the first six travels: a larger one would reach
    // the device as a different, possibly non-increasing threshold.
    const std::size_t sent = std::min(thresholds.size(), kThresholds);
    const auto first = thresholds.begin();
    if (std::any_of(first, first + static_cast<std::ptrdiff_t>(sent),
                    [](u32 t) { return t > kLargestThreshold; })) {
        set_last_error(ErrorCode::Kxp20InvalidArgument);
        return false;
    }
    Bytes parameters(2 + kThresholds, 0);
    parameters[0] = enable ? 1 : 0;
    parameters[1] = mode;
    for (std::size_t i = 0; i < sent; ++i)
        parameters[2 + i] = static_cast<Byte>(thresholds[i]);
    return run(*this, kConfigure, parameters);
}

void Feature8111LatencyMonitoring::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    publish<IIFeature8111LatencyMonitoring::Report>(
        *this, kLatencyEvent, function_id, payload, [](const Bytes& p) {
            const IIFeature8111LatencyMonitoring::LatencyEventInfo info{
                be16_at(p, 0), be16_at(p, 2),  be16_at(p, 4),  be16_at(p, 6),
                be16_at(p, 8), be16_at(p, 10), be16_at(p, 12), be16_at(p, 14)};
            return [info](IIFeature8111LatencyMonitoring::Report* s) { s->onLatencyEvent(info); };
        });
}

} // namespace tarnic
