#include "features/feature_1bc0_report_hid_usages.h"

#include <algorithm>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Usages = IIFeature1BC0ReportHIDUsages;

const PlainOperation kSendUsages{1};
const PlainOperation kSendCommand2{2};

const PlainEvent kUsageEvent{FunctionFilter::only(0), 0, ShortPayload::Silent,
                             "IFeature1BC0ReportHIDUsages::Report::OnUsageEvent"};

constexpr std::size_t kMinUsages = 2;
// Code, prefix and six usages fill the 16 parameter bytes of a long report.
constexpr std::size_t k1BC0UsagesPerRequest = 6;

} // namespace

TARNIC_REGISTER_FEATURE(Feature1BC0ReportHIDUsages, IFeature1BC0ReportHIDUsages,
                        Feature1BC0ReportHIDUsages::kFeatureId, kKxp20);

Feature1BC0ReportHIDUsages::Feature1BC0ReportHIDUsages(u32 feature_id, u8 feature_index,
                                                       std::weak_ptr<IDevice> device,
                                                       u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1BC0ReportHIDUsages::~Feature1BC0ReportHIDUsages() = default;

bool Feature1BC0ReportHIDUsages::IsSupported() {
    return true;
}

namespace {
// The feature whose next SendUsages call on this thread carries the rest of
// a package already accepted.
thread_local const Feature1BC0ReportHIDUsages* sending_rest = nullptr;
} // namespace

bool Feature1BC0ReportHIDUsages::SendUsages(u8 code, UsagePackage package) {
    // The minimum is the whole package's: a last request of one usage is
    // sent like any other, so no usage is silently dropped.
    const bool rest = std::exchange(sending_rest, nullptr) == this;
    if (!rest && package.usages.size() < kMinUsages) return false;
    const std::size_t n = std::min(k1BC0UsagesPerRequest, package.usages.size());
    Bytes parameters{code};
    put_be16(parameters, package.prefix);
    for (std::size_t i = 0; i < n; ++i)
        put_be16(parameters, package.usages[i]);
    if (!run(*this, kSendUsages, parameters)) return false;
    if (package.usages.size() <= k1BC0UsagesPerRequest) return true;

    // The rest goes through the interface, so that an override sees it too.
    UsagePackage later{package.prefix,
                       std::vector<u32>(package.usages.begin() + static_cast<std::ptrdiff_t>(n),
                                        package.usages.end())};
    sending_rest = this;
    struct Forget {
        ~Forget() { sending_rest = nullptr; }
    } forget;
    IIFeature1BC0ReportHIDUsages& self = *this;
    return self.SendUsages(code, std::move(later));
}

bool Feature1BC0ReportHIDUsages::SendCommand2() {
    return run(*this, kSendCommand2);
}

void Feature1BC0ReportHIDUsages::handleFeatureReport(u32 function_id,
                                                     const std::vector<Byte>& payload) {
    publish<Usages::Report>(*this, kUsageEvent, function_id, payload, [](const Bytes& p) {
        UsagePackage package;
        package.prefix = be16_at(p, 0);
        for (std::size_t at = 2; at + 1 < p.size(); at += 2) {
            const u32 usage = be16_at(p, at);
            if (usage != 0) package.usages.push_back(usage);
        }
        return [package = std::move(package)](Usages::Report* s) { s->OnUsageEvent(package); };
    });
}

} // namespace tarnic
