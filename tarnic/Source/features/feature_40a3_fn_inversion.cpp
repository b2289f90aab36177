#include "features/feature_40a3_fn_inversion.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetFLockState{0, kPlainRequest, 4};
const PlainOperation kSetFLockState{1, kPlainRequest, 4};
const PlainEvent kFLockChange{FunctionFilter::any(), 4, ShortPayload::Error,
                              "Feature40A3FnInversion::Report::onFLockChange"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature40A3FnInversion, IFeature40A3FnInversion,
                        Feature40A3FnInversion::kFeatureId, kKxp20);

Feature40A3FnInversion::Feature40A3FnInversion(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature40A3FnInversion::~Feature40A3FnInversion() = default;

bool Feature40A3FnInversion::GetFLockState(u8& selector, bool& flag1, bool& flag2, i32* extra) {
    return run(*this, kGetFLockState, {selector}, [&](const Bytes& p) {
        selector = p[0];
        flag1 = p[1] != 0;
        flag2 = p[2] != 0;
        if (extra) *extra = p[3];
    });
}

bool Feature40A3FnInversion::SetFLockState(u8 selector, u8 value) {
    return run(*this, kSetFLockState, {selector, value});
}

void Feature40A3FnInversion::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    publish<IIFeature40A3FnInversion::Report>(
        *this, kFLockChange, function_id, payload, [](const Bytes& p) {
            const i16 selector = p[0];
            const bool flag1 = p[1] != 0, flag2 = p[2] != 0;
            const i32 extra = p[3];
            return [=](IIFeature40A3FnInversion::Report* s) {
                s->onFLockChange(selector, flag1, flag2, extra);
            };
        });
}

} // namespace tarnic
