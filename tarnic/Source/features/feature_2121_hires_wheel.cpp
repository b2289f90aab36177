#include "features/feature_2121_hires_wheel.h"

#include <utility>

#include "features/feature_helpers.h"
#include "features/out_parameters.h"

namespace tarnic {

namespace {

using namespace features;
using Wheel = IIFeature2121HiResWheel;

const PlainOperation kGetWheelCapabilities{0, kCacheableRequest, 2};
const PlainOperation kGetWheelSettings{1, kPlainRequest, 3};
const PlainOperation kSetWheelSettings{2, kPlainRequest, 3, ShortPayload::Error, true};
const PlainOperation kGetRatchetSwitchState{3, kPlainRequest, 1};
const PlainOperation kGetAnalyticsData{4, kPlainRequest, 16};

const PlainEvent k2121WheelMovement{FunctionFilter::only(0), 5, ShortPayload::Silent,
                                    "Feature2121HiResWheel::Report::onWheelMovement"};
const PlainEvent kRatchetSwitch{FunctionFilter::only(1), 1, ShortPayload::Silent,
                                "Feature2121HiResWheel::RatchetSwitch::onRatchetSwitch"};
const PlainEvent k2121SettingChange{FunctionFilter::only(2), 3, ShortPayload::Silent,
                                    "Feature2121HiResWheel::SettingChange::onSettingChange"};
constexpr std::size_t kAnalyticsLength = 16;
const PlainEvent kAnalytics{FunctionFilter::only(4), kAnalyticsLength, ShortPayload::Silent,
                            "Feature2121HiResWheel::Report::onGetAnalyticsData"};

// The settings record: flags A-D in bits 0-3 of byte 0, then the two values.
struct Settings {
    bool a = false, b = false, c = false;
    u32 value1 = 0, value2 = 0;
    bool d = false;
};

Settings decode_settings(const Bytes& p) {
    const u8 flags = byte_at(p, 0);
    return Settings{bit(flags, 0), bit(flags, 1), bit(flags, 2),
                    byte_at(p, 1), byte_at(p, 2), bit(flags, 3)};
}

Bytes encode_settings(const Settings& s) {
    const u32 flags = u32{s.a} | u32{s.b} << 1 | u32{s.c} << 2 | u32{s.d} << 3;
    Bytes out;
    put_u8(out, flags);
    put_u8(out, s.value1);
    put_u8(out, s.value2);
    return out;
}

void store_settings(const Settings& s, bool* a, bool* b, bool* c, u32* value1, u32* value2,
                    bool* d) {
    store(a, s.a);
    store(b, s.b);
    store(c, s.c);
    store(value1, s.value1);
    store(value2, s.value2);
    store(d, s.d);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature2121HiResWheel, IFeature2121HiResWheel,
                        Feature2121HiResWheel::kFeatureId, kKxp20);

Feature2121HiResWheel::Feature2121HiResWheel(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2121HiResWheel::~Feature2121HiResWheel() = default;

bool Feature2121HiResWheel::GetWheelCapabilities(u32* value0, bool* flag0, bool* flag1, bool* flag2,
                                                 bool* flag3, bool* flag4, u32* value2,
                                                 u32* value3) {
    return run(*this, kGetWheelCapabilities, {}, [&](const Bytes& reply) {
        // Brought to 16 bytes: missing bytes 2 and 3 read as 0.
        Bytes p = reply;
        p.resize(16, 0);
        store(value0, u32{p[0]});
        store(flag0, bit(p[1], 0));
        store(flag1, bit(p[1], 1));
        store(flag2, bit(p[1], 2));
        store(flag3, bit(p[1], 3));
        store(flag4, bit(p[1], 4));
        store(value2, u32{p[2]});
        store(value3, u32{p[3]});
    });
}

bool Feature2121HiResWheel::GetWheelSettings(bool* flagA, bool* flagB, u32* value1, u32* value2) {
    return GetWheelSettings(flagA, flagB, nullptr, value1, value2, nullptr);
}

bool Feature2121HiResWheel::GetWheelSettings(bool* flagA, bool* flagB, bool* flagC, u32* value1,
                                             u32* value2, bool* flagD) {
    return run(*this, kGetWheelSettings, {}, [&](const Bytes& p) {
        store_settings(decode_settings(p), flagA, flagB, flagC, value1, value2, flagD);
    });
}

bool Feature2121HiResWheel::SetWheelSettings(bool flagA, bool flagB, u32 value1, u32 value2,
                                             bool* outFlagA, bool* outFlagB, u32* outValue1,
                                             u32* outValue2) {
    return SetWheelSettings(flagA, flagB, false, value1, value2, false, outFlagA, outFlagB, nullptr,
                            outValue1, outValue2, nullptr);
}

bool Feature2121HiResWheel::SetWheelSettings(bool flagA, bool flagB, bool flagC, u32 value1,
                                             u32 value2, bool flagD, bool* outFlagA, bool* outFlagB,
                                             bool* outFlagC, u32* outValue1, u32* outValue2,
                                             bool* outFlagD) {
    const Bytes parameters = encode_settings(Settings{flagA, flagB, flagC, value1, value2, flagD});
    return run(*this, kSetWheelSettings, parameters, [&](const Bytes& p) {
        store_settings(decode_settings(p), outFlagA, outFlagB, outFlagC, outValue1, outValue2,
                       outFlagD);
    });
}

bool Feature2121HiResWheel::GetRatchetSwitchState(bool* state) {
    return run(*this, kGetRatchetSwitchState, {},
               [&](const Bytes& p) { store(state, bit(p[0], 0)); });
}

bool Feature2121HiResWheel::GetAnalyticsData(std::vector<Byte>* data) {
    return run(*this, kGetAnalyticsData, {}, [&](const Bytes& p) {
        if (data) *data = p;
    });
}

void Feature2121HiResWheel::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<Wheel::Report>(*this, k2121WheelMovement, function_id, payload, [](const Bytes& p) {
        const bool high = bit(p[0], 4);
        const u32 low = bits(p[0], 0, 4);
        const int first = sign_extend16(be16_at(p, 1));
        const int second = sign_extend16(be16_at(p, 3));
        return [=](Wheel::Report* s) { s->onWheelMovement(high, low, first, second); };
    });
    publish<Wheel::RatchetSwitch>(*this, kRatchetSwitch, function_id, payload, [](const Bytes& p) {
        const bool state = bit(p[0], 0);
        return [state](Wheel::RatchetSwitch* s) { s->onRatchetSwitch(state); };
    });
}

void Feature2121HiResWheel::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                     const std::vector<Byte>& payload) {
    publish<Wheel::SettingChange>(
        *this, k2121SettingChange, function_id, payload, [software_id](const Bytes& p) {
            const Settings s = decode_settings(p);
            return [software_id, s](Wheel::SettingChange* sub) {
                sub->onSettingChange(software_id, s.a, s.b, s.c, s.value1, s.value2, s.d);
            };
        });
    // Analytics are exactly 16 bytes: a longer reply is no analytics record.
    if (payload.size() != kAnalyticsLength) return;
    publish<Wheel::Report>(*this, kAnalytics, function_id, payload, [software_id](const Bytes& p) {
        return
            [software_id, data = p](Wheel::Report* s) { s->onGetAnalyticsData(software_id, data); };
    });
}

} // namespace tarnic
