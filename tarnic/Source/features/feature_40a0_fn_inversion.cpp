#include "features/feature_40a0_fn_inversion.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k40A0GetFnInversion{0, kPlainRequest, 1};
const PlainOperation k40A0SetFnInversion{1, kPlainRequest, 1};

} // namespace

TARNIC_REGISTER_FEATURE(Feature40A0FnInversion, IFeature40A0FnInversion,
                        Feature40A0FnInversion::kFeatureId, kKxp20);

Feature40A0FnInversion::Feature40A0FnInversion(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature40A0FnInversion::~Feature40A0FnInversion() = default;

bool Feature40A0FnInversion::GetFnInversion(bool& inverted) {
    return run(*this, k40A0GetFnInversion, {},
               [&](const Bytes& p) { inverted = bits(p[0], 0, 4) == 1; });
}

bool Feature40A0FnInversion::SetFnInversion(bool inverted) {
    return run(*this, k40A0SetFnInversion, {static_cast<Byte>(inverted ? 1 : 0)});
}

} // namespace tarnic
