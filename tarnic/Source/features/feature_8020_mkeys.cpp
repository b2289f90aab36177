#include "features/feature_8020_mkeys.h"

#include <iterator>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8020GetCount{0, kCacheableRequest, 1};
const PlainOperation kSetMkey{1};

const PlainEvent k8020ButtonReport{FunctionFilter::only(0), 1, ShortPayload::Silent,
                                   "IFeature8020Mkeys::Report::onButtonReport"};

// Selection 0 to 3 as the device's mask: none, then one bit per M-key.
constexpr Byte kMkeyMasks[] = {0x00, 0x01, 0x02, 0x04};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8020Mkeys, IFeature8020Mkeys, Feature8020Mkeys::kFeatureId, kKxp20);

Feature8020Mkeys::Feature8020Mkeys(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                   u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8020Mkeys::~Feature8020Mkeys() = default;

bool Feature8020Mkeys::GetCount(u32& count) {
    return run(*this, k8020GetCount, {}, [&](const Bytes& p) { count = p[0]; });
}

bool Feature8020Mkeys::SetMkey(u32 selection) {
    if (selection >= std::size(kMkeyMasks)) return false;
    return run(*this, kSetMkey, {kMkeyMasks[selection]});
}

void Feature8020Mkeys::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8020Mkeys::Report>(
        *this, k8020ButtonReport, function_id, payload, [](const Bytes& p) {
            const Byte buttons = p[0];
            return [buttons](IIFeature8020Mkeys::Report* s) { s->onButtonReport(buttons); };
        });
}

} // namespace tarnic
