#include "features/feature_1a00_presenter_control.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k1A00GetSetting{0, kPlainRequest, 2};
const PlainOperation k1A00SetSetting{1};
const PlainOperation k1A00SetConfiguration{2};
const PlainOperation k1A00GetConfiguration{3, kPlainRequest, 9};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1A00PresenterControl, IFeature1A00PresenterControl,
                        Feature1A00PresenterControl::kFeatureId, kKxp20);

Feature1A00PresenterControl::Feature1A00PresenterControl(u32 feature_id, u8 feature_index,
                                                         std::weak_ptr<IDevice> device,
                                                         u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1A00PresenterControl::~Feature1A00PresenterControl() = default;

bool Feature1A00PresenterControl::GetSetting(u16* value) {
    return run(*this, k1A00GetSetting, {0x00}, [&](const Bytes& p) {
        if (value) *value = be16_at(p, 0);
    });
}

bool Feature1A00PresenterControl::SetSetting(u16 value, u8 option) {
    Bytes parameters = be16_param(value);
    put_u8(parameters, option);
    return run(*this, k1A00SetSetting, parameters);
}

bool Feature1A00PresenterControl::SetConfiguration(u8 selector, u8 setting1, u16 setting2,
                                                   u8 setting3, u16 setting4, u8 setting5,
                                                   u8 setting6, u8 setting7, u8 setting8) {
    Bytes parameters{selector, setting1};
    put_be16(parameters, setting2);
    put_u8(parameters, setting3);
    put_be16(parameters, setting4);
    for (u8 b : {setting5, setting6, setting7, setting8})
        put_u8(parameters, b);
    return run(*this, k1A00SetConfiguration, parameters);
}

bool Feature1A00PresenterControl::GetConfiguration(u8* setting1, u16* setting2, u8* setting3,
                                                   u16* setting4, u8* setting5, u8* setting6,
                                                   u8* setting7, u8* setting8) {
    return run(*this, k1A00GetConfiguration, {0x00}, [&](const Bytes& p) {
        if (setting1) *setting1 = p[0];
        if (setting2) *setting2 = be16_at(p, 1);
        if (setting3) *setting3 = p[3];
        if (setting4) *setting4 = be16_at(p, 4);
        if (setting5) *setting5 = p[6];
        if (setting6) *setting6 = p[7];
        if (setting7) *setting7 = p[8];
        // A reply of nine bytes leaves the last field as the caller set it.
        if (setting8 && p.size() >= 10) *setting8 = p[9];
    });
}

} // namespace tarnic
