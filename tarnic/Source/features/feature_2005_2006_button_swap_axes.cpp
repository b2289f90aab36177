#include "features/feature_2005_2006_button_swap_axes.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetButtonSwap{0, kPlainRequest, 1};
const PlainOperation kSetButtonSwap{1, kPlainRequest, 1, ShortPayload::Error, true};
const PlainEvent k2005SettingChange{FunctionFilter::only(1), 1, ShortPayload::Silent,
                                    "Feature2005ButtonSwapCancel::SettingChange::onSettingChange"};

const PlainOperation kGetAxes{0, kPlainRequest, 2};
const PlainOperation kSetAxes{1, kPlainRequest, 2};

} // namespace

TARNIC_REGISTER_FEATURE(Feature2005ButtonSwapCancel, IFeature2005ButtonSwapCancel,
                        Feature2005ButtonSwapCancel::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature2006PointerAxesOrientation, IFeature2006PointerAxesOrientation,
                        Feature2006PointerAxesOrientation::kFeatureId, kKxp20);

// ---- 0x2005 ----

Feature2005ButtonSwapCancel::Feature2005ButtonSwapCancel(u32 feature_id, u8 feature_index,
                                                         std::weak_ptr<IDevice> device,
                                                         u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2005ButtonSwapCancel::~Feature2005ButtonSwapCancel() = default;

bool Feature2005ButtonSwapCancel::GetButtonSwapCancel(bool* enabled) {
    return run(*this, kGetButtonSwap, {}, [&](const Bytes& p) {
        if (enabled) *enabled = p[0] != 0;
    });
}

bool Feature2005ButtonSwapCancel::SetButtonSwapCancel(u8 value) {
    return run(*this, kSetButtonSwap, {value});
}

void Feature2005ButtonSwapCancel::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                           const std::vector<Byte>& payload) {
    publish<IIFeature2005ButtonSwapCancel::SettingChange>(
        *this, k2005SettingChange, function_id, payload, [software_id](const Bytes& p) {
            const bool value = p[0] != 0;
            const unsigned int id = software_id;
            return [id, value](IIFeature2005ButtonSwapCancel::SettingChange* s) {
                s->onSettingChange(id, value);
            };
        });
}

// ---- 0x2006 ----

Feature2006PointerAxesOrientation::Feature2006PointerAxesOrientation(u32 feature_id,
                                                                     u8 feature_index,
                                                                     std::weak_ptr<IDevice> device,
                                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2006PointerAxesOrientation::~Feature2006PointerAxesOrientation() = default;

bool Feature2006PointerAxesOrientation::GetPointerAxesOrientation(u16* value) {
    return run(*this, kGetAxes, {}, [&](const Bytes& p) {
        if (value) *value = be16_at(p, 0);
    });
}

bool Feature2006PointerAxesOrientation::SetPointerAxesOrientation(u16 value, u16* result) {
    return run(*this, kSetAxes, be16_param(value), [&](const Bytes& p) {
        if (result) *result = be16_at(p, 0);
    });
}

} // namespace tarnic
