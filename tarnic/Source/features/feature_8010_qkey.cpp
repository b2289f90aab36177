#include "features/feature_8010_qkey.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8010GetCount{0, kCacheableRequest, 1};
const PlainOperation k8010GetInfo{1, kCacheableRequest, 2};
const PlainOperation k8010SetMode{2};

const PlainEvent k8010ButtonReport{FunctionFilter::only(0), 4, ShortPayload::Silent,
                                   "IFeature8010Qkey::Report::onButtonReport"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8010Qkey, IFeature8010Qkey, Feature8010Qkey::kFeatureId, kKxp20);

Feature8010Qkey::Feature8010Qkey(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8010Qkey::~Feature8010Qkey() = default;

bool Feature8010Qkey::GetCount(u32& count) {
    return run(*this, k8010GetCount, {}, [&](const Bytes& p) { count = p[0]; });
}

bool Feature8010Qkey::GetInfo(u32& info) {
    return run(*this, k8010GetInfo, {}, [&](const Bytes& p) { info = be16_at(p, 0); });
}

bool Feature8010Qkey::SetMode(u8 mode) {
    return run(*this, k8010SetMode, {mode});
}

void Feature8010Qkey::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8010Qkey::Report>(
        *this, k8010ButtonReport, function_id, payload,
        [](const Bytes& p) { return [p](IIFeature8010Qkey::Report* s) { s->onButtonReport(p); }; });
}

} // namespace tarnic
