#include "features/feature_8040_brightness_control.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8040GetInfo{0, kPlainRequest, 6};
const PlainOperation kGetBrightness{1, kPlainRequest, 2};
const PlainOperation k8040SetBrightness{2};

const PlainEvent k8040BrightnessEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                      "Feature8040BrightnessControl::Report::onBrightnessChanged"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8040BrightnessControl, IFeature8040BrightnessControl,
                        Feature8040BrightnessControl::kFeatureId, kKxp20);

Feature8040BrightnessControl::Feature8040BrightnessControl(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8040BrightnessControl::~Feature8040BrightnessControl() = default;

bool Feature8040BrightnessControl::GetInfo(BrightnessInfo& info) {
    // Bytes 4 and 5 are required but not read.
    return run(*this, k8040GetInfo, {}, [&](const Bytes& p) {
        info.bytes01 = be16_at(p, 0);
        info.byte2 = p[2];
        info.byte3 = p[3];
    });
}

bool Feature8040BrightnessControl::GetBrightness(u16& brightness) {
    return run(*this, kGetBrightness, {}, [&](const Bytes& p) { brightness = be16_at(p, 0); });
}

bool Feature8040BrightnessControl::SetBrightness(u16 brightness) {
    return run(*this, k8040SetBrightness, be16_param(brightness));
}

void Feature8040BrightnessControl::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    publish<IIFeature8040BrightnessControl::Report>(
        *this, k8040BrightnessEvent, function_id, payload, [](const Bytes& p) {
            const u16 brightness = be16_at(p, 0);
            return [brightness](IIFeature8040BrightnessControl::Report* s) {
                s->onBrightnessChanged(brightness);
            };
        });
}

} // namespace tarnic
