#include "features/feature_40a2_fn_inversion.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k40A2GetFnInversion{0, kPlainRequest, 2};
const PlainOperation k40A2SetFnInversion{1, kPlainRequest, 2, ShortPayload::Error, true};

const PlainEvent k40A2SettingChange{FunctionFilter::only(1), 1, ShortPayload::Silent,
                                    "Feature40A2FnInversion::SettingChange::onSettingChange"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature40A2FnInversion, IFeature40A2FnInversion,
                        Feature40A2FnInversion::kFeatureId, kKxp20);

Feature40A2FnInversion::Feature40A2FnInversion(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature40A2FnInversion::~Feature40A2FnInversion() = default;

bool Feature40A2FnInversion::GetFnInversion(bool& inverted, bool& second) {
    return run(*this, k40A2GetFnInversion, {0x00}, [&](const Bytes& p) {
        inverted = p[0] != 0;
        second = p[1] != 0;
    });
}

bool Feature40A2FnInversion::SetFnInversion(bool inverted) {
    return run(*this, k40A2SetFnInversion, {static_cast<Byte>(inverted ? 1 : 0)});
}

void Feature40A2FnInversion::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                      const std::vector<Byte>& payload) {
    publish<IIFeature40A2FnInversion::SettingChange>(
        *this, k40A2SettingChange, function_id, payload, [software_id](const Bytes& p) {
            const bool inverted = p[0] != 0;
            return [software_id, inverted](IIFeature40A2FnInversion::SettingChange* s) {
                s->onSettingChange(software_id, inverted);
            };
        });
}

} // namespace tarnic
