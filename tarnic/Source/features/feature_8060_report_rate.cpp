#include "features/feature_8060_report_rate.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetReportRateList{0, kPlainRequest, 1};
const PlainOperation kGetReportRate{1, kPlainRequest, 1};
const PlainOperation kSetReportRate{2};

constexpr bool valid_rate(u8 rate) {
    return rate >= 1 && rate <= 8;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8060ReportRate, IFeature8060ReportRate,
                        Feature8060ReportRate::kFeatureId, kKxp20);

Feature8060ReportRate::Feature8060ReportRate(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8060ReportRate::~Feature8060ReportRate() = default;

bool Feature8060ReportRate::GetReportRateList(u8* rateList) {
    if (!rateList) return false;
    return run(*this, kGetReportRateList, {}, [&](const Bytes& p) { *rateList = p[0]; });
}

bool Feature8060ReportRate::GetReportRate(u8* rate) {
    if (!rate) return false;
    Byte reported = 0;
    if (!run(*this, kGetReportRate, {}, [&](const Bytes& p) { reported = p[0]; })) return false;
    if (!valid_rate(reported)) return false;
    *rate = reported;
    return true;
}

bool Feature8060ReportRate::SetReportRate(u8 rate) {
    if (!valid_rate(rate)) return false;
    return run(*this, kSetReportRate, {rate});
}

} // namespace tarnic
