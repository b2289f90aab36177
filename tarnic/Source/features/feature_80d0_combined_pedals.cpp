#include "features/feature_80d0_combined_pedals.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetCombinedPedals{0, kPlainRequest, 1};
const PlainOperation kSetCombinedPedals{1};

const PlainEvent kCombinedPedalsEvent{FunctionFilter::only(0), 1, ShortPayload::Silent,
                                      "IFeature80D0CombinedPedals::Event::onCombinedPedalsChanged"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature80D0CombinedPedals, IFeature80D0CombinedPedals,
                        Feature80D0CombinedPedals::kFeatureId, kKxp20);

Feature80D0CombinedPedals::Feature80D0CombinedPedals(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature80D0CombinedPedals::~Feature80D0CombinedPedals() = default;

bool Feature80D0CombinedPedals::GetCombinedPedals() {
    clear_last_error();
    bool combined = false;
    run(*this, kGetCombinedPedals, {}, [&](const Bytes& p) { combined = bit(p[0], 0); });
    return combined;
}

void Feature80D0CombinedPedals::SetCombinedPedals(u8 value) {
    clear_last_error();
    run(*this, kSetCombinedPedals, {value});
}

void Feature80D0CombinedPedals::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish<IIFeature80D0CombinedPedals::Event>(
        *this, kCombinedPedalsEvent, function_id, payload, [](const Bytes& p) {
            const bool combined = bit(p[0], 0);
            return [combined](IIFeature80D0CombinedPedals::Event* s) {
                s->onCombinedPedalsChanged(combined);
            };
        });
}

} // namespace tarnic
