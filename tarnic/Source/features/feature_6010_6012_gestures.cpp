#include "features/feature_6010_6012_gestures.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

// Both features: the same functions and reply lengths.
const PlainOperation k6010GetFlags{0, kPlainRequest, 4};
const PlainOperation k6010SetFlags{1, kPlainRequest, 4};

const Bytes kGetFlagsParameters{0x00};

Byte pack(const IIFeature6010Gestures::GestureFlags& f) {
    const bool fields[] = {f.bit7, f.bit6, f.bit5, f.bit4, f.bit3, f.bit2, f.bit1, f.bit0};
    Byte out = 0;
    for (bool field : fields)
        out = static_cast<Byte>(out << 1 | (field ? 1 : 0));
    return out;
}

IIFeature6010Gestures::GestureFlags unpack8(Byte b) {
    return {bit(b, 7), bit(b, 6), bit(b, 5), bit(b, 4), bit(b, 3), bit(b, 2), bit(b, 1), bit(b, 0)};
}

Byte pack(const IIFeature6012Gestures::GestureFlags& f) {
    return static_cast<Byte>((f.bit3 ? 0x08 : 0) | (f.bit2 ? 0x04 : 0) | (f.bit1 ? 0x02 : 0) |
                             (f.bit0 ? 0x01 : 0));
}

IIFeature6012Gestures::GestureFlags unpack4(Byte b) {
    return {bit(b, 3), bit(b, 2), bit(b, 1), bit(b, 0)};
}

template <class Flags, class Unpack>
bool get_flags(Feature& feature, Flags& f0, Flags& f1, Flags& f2, Flags& f3, Unpack unpack) {
    return run(feature, k6010GetFlags, kGetFlagsParameters, [&](const Bytes& p) {
        f0 = unpack(p[0]);
        f1 = unpack(p[1]);
        f2 = unpack(p[2]);
        f3 = unpack(p[3]);
    });
}

bool set_flags(Feature& feature, Byte packed) {
    Bytes parameters;
    put_u8(parameters, packed);
    return run(feature, k6010SetFlags, parameters);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature6010Gestures, IFeature6010Gestures, Feature6010Gestures::kFeatureId,
                        kKxp20);
TARNIC_REGISTER_FEATURE(Feature6012Gestures, IFeature6012Gestures, Feature6012Gestures::kFeatureId,
                        kKxp20);

Feature6010Gestures::Feature6010Gestures(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature6010Gestures::~Feature6010Gestures() = default;

bool Feature6010Gestures::GetGestureFlags(GestureFlags& byte0Flags, GestureFlags& byte1Flags,
                                          GestureFlags& byte2Flags, GestureFlags& byte3Flags) {
    return get_flags(*this, byte0Flags, byte1Flags, byte2Flags, byte3Flags, unpack8);
}

bool Feature6010Gestures::SetGestureFlags(GestureFlags flags) {
    return set_flags(*this, pack(flags));
}

void Feature6010Gestures::handleFeatureReport(u32, const std::vector<Byte>&) {}

Feature6012Gestures::Feature6012Gestures(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature6012Gestures::~Feature6012Gestures() = default;

bool Feature6012Gestures::GetGestureFlags(GestureFlags& byte0Flags, GestureFlags& byte1Flags,
                                          GestureFlags& byte2Flags, GestureFlags& byte3Flags) {
    return get_flags(*this, byte0Flags, byte1Flags, byte2Flags, byte3Flags, unpack4);
}

bool Feature6012Gestures::SetGestureFlags(GestureFlags flags) {
    return set_flags(*this, pack(flags));
}

void Feature6012Gestures::handleFeatureReport(u32, const std::vector<Byte>&) {}

} // namespace tarnic
