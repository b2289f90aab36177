#include "features/feature_1a01_3d_sensor.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k1A01SetConfiguration{0, kPlainRequest, 12};
const PlainOperation k1A01GetConfiguration{1, kPlainRequest, 11};
const PlainOperation k1A01GetSetting{2, kPlainRequest, 1};
const PlainOperation k1A01SetSetting{3};
const PlainOperation k1A01GetStatus{4, kPlainRequest, 1};
const PlainEvent kRawXYZ{FunctionFilter::only(0), 8, ShortPayload::Silent,
                         "Feature1A013DSensor::RawXYZReport::onRawXYZReport"};
const PlainEvent kNotif1{FunctionFilter::only(1), 8, ShortPayload::Silent,
                         "Feature1A013DSensor::Notif1Report::onNotif1"};

struct Triple {
    i16 a, b, c;
};

Triple triple(const Bytes& p) {
    return {static_cast<i16>(sign_extend16(be16_at(p, 0))),
            static_cast<i16>(sign_extend16(be16_at(p, 2))),
            static_cast<i16>(sign_extend16(be16_at(p, 4)))};
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1A013DSensor, IFeature1A013DSensor, Feature1A013DSensor::kFeatureId,
                        kKxp20);

Feature1A013DSensor::Feature1A013DSensor(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1A013DSensor::~Feature1A013DSensor() = default;

bool Feature1A013DSensor::SetConfiguration(u8 selector, u8 setting1, u16 setting2, u8 setting3,
                                           u8 setting4, u16 setting5, u16 setting6, u16 setting7) {
    Bytes parameters{selector, setting1};
    put_be16(parameters, setting2);
    put_u8(parameters, setting3);
    put_u8(parameters, setting4);
    put_be16(parameters, setting5);
    put_be16(parameters, setting6);
    put_be16(parameters, setting7);
    return run(*this, k1A01SetConfiguration, parameters);
}

bool Feature1A013DSensor::GetConfiguration(u8* setting1, u16* setting2, u8* setting3, u8* setting4,
                                           u16* setting5, u16* setting6, u16* setting7) {
    return run(*this, k1A01GetConfiguration, {0x00}, [&](const Bytes& p) {
        if (setting1) *setting1 = p[0];
        if (setting2) *setting2 = be16_at(p, 1);
        if (setting3) *setting3 = p[3];
        if (setting4) *setting4 = p[4];
        if (setting5) *setting5 = be16_at(p, 5);
        if (setting6) *setting6 = be16_at(p, 7);
        if (setting7) *setting7 = be16_at(p, 9);
    });
}

bool Feature1A013DSensor::GetSetting(u8* value) {
    return run(*this, k1A01GetSetting, {0x00}, [&](const Bytes& p) {
        if (value) *value = p[0];
    });
}

bool Feature1A013DSensor::SetSetting(u8 value) {
    return run(*this, k1A01SetSetting, {value});
}

bool Feature1A013DSensor::GetStatus(u8* value) {
    return run(*this, k1A01GetStatus, {0x00}, [&](const Bytes& p) {
        if (value) *value = p[0];
    });
}

void Feature1A013DSensor::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    using Raw = IIFeature1A013DSensor::RawXYZReport;
    using Notif1 = IIFeature1A013DSensor::Notif1Report;
    if (publish<Raw>(*this, kRawXYZ, function_id, payload, [](const Bytes& p) {
            return [t = triple(p)](Raw* s) { s->onRawXYZReport(t.a, t.b, t.c); };
        }))
        return;
    publish<Notif1>(*this, kNotif1, function_id, payload, [](const Bytes& p) {
        return [t = triple(p)](Notif1* s) { s->onNotif1(t.a, t.b, t.c); };
    });
}

} // namespace tarnic
