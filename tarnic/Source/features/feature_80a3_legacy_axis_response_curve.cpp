#include "features/feature_80a3_legacy_axis_response_curve.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

// No read checks the payload's length: a routed reply holds 16 bytes, and a
// shorter one reads as zeros past its end.
const PlainOperation k80A3GetInfo{0};
const PlainOperation k80A3GetAxisInfo{1};
const PlainOperation kGetCurve{2};
const PlainOperation kSetCurve{3};
const PlainOperation k80A3GetResponseValue{4};

} // namespace

TARNIC_REGISTER_FEATURE(Feature80A3LegacyAxisResponseCurve, IFeature80A3LegacyAxisResponseCurve,
                        Feature80A3LegacyAxisResponseCurve::kFeatureId, kKxp20);

Feature80A3LegacyAxisResponseCurve::Feature80A3LegacyAxisResponseCurve(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature80A3LegacyAxisResponseCurve::~Feature80A3LegacyAxisResponseCurve() = default;

bool Feature80A3LegacyAxisResponseCurve::GetInfo(u32* info) {
    if (!info) return false;
    return run(*this, k80A3GetInfo, {}, [&](const Bytes& p) { *info = byte_at(p, 0); });
}

bool Feature80A3LegacyAxisResponseCurve::GetAxisInfo(u8 axis, u32* bytes0to1, u32* bytes2to3,
                                                     u32* byte4, Byte* byte5) {
    if (!bytes0to1 || !bytes2to3 || !byte4 || !byte5) return false;
    return run(*this, k80A3GetAxisInfo, {axis}, [&](const Bytes& p) {
        *bytes0to1 = be16_at(p, 0);
        *bytes2to3 = be16_at(p, 2);
        *byte4 = byte_at(p, 4);
        *byte5 = byte_at(p, 5);
    });
}

bool Feature80A3LegacyAxisResponseCurve::GetCurve(u8 axis, CurveParameters* curve) {
    if (!curve) return false;
    return run(*this, kGetCurve, {axis}, [&](const Bytes& p) {
        curve->parameter1 = byte_at(p, 0);
        curve->parameter2 = byte_at(p, 1);
        curve->parameter3 = byte_at(p, 2);
        curve->flag = bit(byte_at(p, 3), 0);
    });
}

bool Feature80A3LegacyAxisResponseCurve::SetCurve(u8 axis, const CurveParameters& curve) {
    Bytes parameters{axis};
    put_u8(parameters, curve.parameter1);
    put_u8(parameters, curve.parameter2);
    put_u8(parameters, curve.parameter3);
    put_u8(parameters, curve.flag ? 1 : 0);
    return run(*this, kSetCurve, parameters);
}

bool Feature80A3LegacyAxisResponseCurve::GetResponseValue(u8 axis, u32 input, u32* value) {
    if (!value) return false;
    Bytes parameters{axis};
    put_be16(parameters, input);
    return run(*this, k80A3GetResponseValue, parameters,
               [&](const Bytes& p) { *value = be16_at(p, 0); });
}

} // namespace tarnic
