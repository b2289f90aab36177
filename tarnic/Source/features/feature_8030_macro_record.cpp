#include "features/feature_8030_macro_record.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kSetState{0};

const PlainEvent k8030ButtonReport{FunctionFilter::only(0), 1, ShortPayload::Silent,
                                   "IFeature8030MR::Report::onButtonReport"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8030MR, IFeature8030MR, Feature8030MR::kFeatureId, kKxp20);

Feature8030MR::Feature8030MR(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8030MR::~Feature8030MR() = default;

bool Feature8030MR::SetState(u8 state) {
    return run(*this, kSetState, {state});
}

void Feature8030MR::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8030MR::Report>(
        *this, k8030ButtonReport, function_id, payload, [](const Bytes& p) {
            const bool pressed = bit(p[0], 0);
            return [pressed](IIFeature8030MR::Report* s) { s->onButtonReport(pressed); };
        });
}

} // namespace tarnic
