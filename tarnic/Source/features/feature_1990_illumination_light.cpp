#include "features/feature_1990_illumination_light.h"

#include <algorithm>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using IlluminationReport = IIFeature1990IlluminationLight::Report;

const PlainOperation kGetIllumination{0, kPlainRequest, 1};
const PlainOperation kSetIllumination{1};
constexpr u32 kBrightnessInfo = 2;
constexpr u32 kBrightness = 3;
const PlainOperation k1990SetBrightness{4};
constexpr u32 kBrightnessLevels = 5;
constexpr u32 kSetBrightnessLevels = 6;
constexpr u32 kTemperatureInfo = 7;
constexpr u32 kTemperature = 8;
const PlainOperation kSetTemperature{9};
constexpr u32 kTemperatureLevels = 10;
constexpr u32 kSetTemperatureLevels = 11;

constexpr std::size_t k1990InfoLength = 8;
constexpr std::size_t kValueLength = 2;
constexpr std::size_t kLevelReplyLength = 16;
constexpr std::size_t kLevelParameters = 16;
constexpr std::size_t kLevelsPerRequest = 7;
constexpr std::size_t kMostLevels = 15;
constexpr u32 kThreeValues = 1;
constexpr u32 kLevelList = 2;
constexpr Byte kLevelsControl = 0x02;

const PlainEvent kIlluminationEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                    "IFeature1990IlluminationLight::Report::onIlluminationChanged"};
const PlainEvent k1990BrightnessEvent{FunctionFilter::only(1), 2, ShortPayload::Silent,
                                      "IFeature1990IlluminationLight::Report::onBrightnessChanged"};
const PlainEvent kTemperatureEvent{
    FunctionFilter::only(2), 2, ShortPayload::Silent,
    "IFeature1990IlluminationLight::Report::onColorTemperatureChanged"};

void put_be16_at(Bytes& b, std::size_t at, u16 v) {
    b[at] = static_cast<Byte>(v >> 8);
    b[at + 1] = static_cast<Byte>(v & 0xFF);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1990IlluminationLight, IFeature1990IlluminationLight,
                        Feature1990IlluminationLight::kFeatureId, kKxp20);

Feature1990IlluminationLight::Feature1990IlluminationLight(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1990IlluminationLight::~Feature1990IlluminationLight() = default;

bool Feature1990IlluminationLight::read_info(u32 function, IlluminationInfo* info) {
    if (!info) return false;
    return run(*this, PlainOperation{function, kPlainRequest, k1990InfoLength}, {},
               [&](const Bytes& p) {
                   IlluminationInfo i;
                   i.value1 = be16_at(p, 1);
                   i.value2 = be16_at(p, 3);
                   i.value3 = be16_at(p, 5);
                   i.value4 = static_cast<u16>(p[7] & 0x0F);
                   i.flag0 = bit(p[0], 0);
                   i.flag1 = bit(p[0], 1);
                   i.flag2 = bit(p[0], 2);
                   *info = i;
               });
}

bool Feature1990IlluminationLight::read_value(u32 function, u16* value) {
    if (!value) return false;
    return run(*this, PlainOperation{function, kPlainRequest, kValueLength}, {},
               [&](const Bytes& p) { *value = be16_at(p, 0); });
}

bool Feature1990IlluminationLight::read_levels(u32 function, IlluminationLevels* levels) {
    if (!levels) return false;
    std::size_t start = 0;
    std::size_t count = 0;
    bool list_seen = false;
    for (;;) {
        Bytes p;
        if (!requestSync(function, {static_cast<Byte>((start << 4) & 0xFF)}, p, kPlainRequest))
            return false;
        if (p.size() < kLevelReplyLength) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        if (bit(p[0], 0)) {
            levels->value1 = be16_at(p, 2);
            levels->value2 = be16_at(p, 4);
            levels->value3 = be16_at(p, 6);
            levels->kind = kThreeValues;
            return true;
        }
        if (!list_seen) {
            list_seen = true;
            count = p[1] & 0x0F;
            levels->levels.resize(count, 0);
            levels->kind = kLevelList;
        }
        const std::size_t n = p[0] >> 5;
        const std::size_t first = p[1] >> 4;
        for (std::size_t i = 0; i < n; ++i)
            if (first + i < count) levels->levels[first + i] = be16_at(p, 2 + 2 * i);
        start += n;
        if (start >= count) return true;
        // A reply without levels would ask for the same ones for ever.
        if (n == 0) {
            set_last_error(ErrorCode::CommandResponseInvalid);
            return false;
        }
    }
}

bool Feature1990IlluminationLight::write_levels(u32 function, const IlluminationLevels& levels) {
    // One buffer for the whole call: bytes past a request's last level keep
    // what the request before put there.
    Bytes buffer(kLevelParameters, 0);
    if (levels.kind == kThreeValues) {
        buffer[0] = 0x01;
        put_be16_at(buffer, 2, levels.value1);
        put_be16_at(buffer, 4, levels.value2);
        put_be16_at(buffer, 6, levels.value3);
        return run(*this, PlainOperation{function}, buffer);
    }
    if (levels.kind != kLevelList) return false;
    const std::size_t total = levels.levels.size();
    if (total == 0) return true;
    // The count and start fields have four bits.
    if (total > kMostLevels) {
        set_last_error(ErrorCode::Kxp20InvalidArgument);
        return false;
    }
    for (std::size_t start = 0; start < total;) {
        const std::size_t c = std::min(total - start, kLevelsPerRequest);
        buffer[0] = static_cast<Byte>(c << 5);
        buffer[1] = static_cast<Byte>(((start << 4) | (total & 0x0F)) & 0xFF);
        for (std::size_t i = 0; i < c; ++i)
            put_be16_at(buffer, 2 + 2 * i, levels.levels[start + i]);
        if (!run(*this, PlainOperation{function}, buffer)) return false;
        start += c;
    }
    return true;
}

bool Feature1990IlluminationLight::send_control(u32 function) {
    Bytes parameters(kLevelParameters, 0);
    parameters[0] = kLevelsControl;
    return run(*this, PlainOperation{function}, parameters);
}

bool Feature1990IlluminationLight::GetIllumination(bool* on) {
    if (!on) return false;
    return run(*this, kGetIllumination, {}, [&](const Bytes& p) { *on = p[0] != 0; });
}

bool Feature1990IlluminationLight::SetIllumination(bool on) {
    return run(*this, kSetIllumination, {static_cast<Byte>(on ? 0x01 : 0x00)});
}

bool Feature1990IlluminationLight::GetBrightnessInfo(IlluminationInfo* info) {
    return read_info(kBrightnessInfo, info);
}

bool Feature1990IlluminationLight::GetBrightness(u16* brightness) {
    return read_value(kBrightness, brightness);
}

bool Feature1990IlluminationLight::SetBrightness(u16 brightness) {
    return run(*this, k1990SetBrightness, be16_param(brightness));
}

bool Feature1990IlluminationLight::GetBrightnessLevels(IlluminationLevels* levels) {
    return read_levels(kBrightnessLevels, levels);
}

bool Feature1990IlluminationLight::SetBrightnessLevels(const IlluminationLevels& levels) {
    return write_levels(kSetBrightnessLevels, levels);
}

bool Feature1990IlluminationLight::SendBrightnessLevelsControl() {
    return send_control(kSetBrightnessLevels);
}

bool Feature1990IlluminationLight::GetColorTemperatureInfo(IlluminationInfo* info) {
    return read_info(kTemperatureInfo, info);
}

bool Feature1990IlluminationLight::GetColorTemperature(u16* temperature) {
    return read_value(kTemperature, temperature);
}

bool Feature1990IlluminationLight::SetColorTemperature(u16 temperature) {
    return run(*this, kSetTemperature, be16_param(temperature));
}

bool Feature1990IlluminationLight::GetColorTemperatureLevels(IlluminationLevels* levels) {
    return read_levels(kTemperatureLevels, levels);
}

bool Feature1990IlluminationLight::SetColorTemperatureLevels(const IlluminationLevels& levels) {
    return write_levels(kSetTemperatureLevels, levels);
}

bool Feature1990IlluminationLight::SendColorTemperatureLevelsControl() {
    return send_control(kSetTemperatureLevels);
}

void Feature1990IlluminationLight::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    Producer<IlluminationReport>& producer = *this;
    publish<IlluminationReport>(
        producer, kIlluminationEvent, function_id, payload, [](const Bytes& p) {
            const bool on = p[0] == 0x01;
            return [on](IlluminationReport* s) { s->onIlluminationChanged(on); };
        });
    publish<IlluminationReport>(
        producer, k1990BrightnessEvent, function_id, payload, [](const Bytes& p) {
            const u16 v = be16_at(p, 0);
            return [v](IlluminationReport* s) { s->onBrightnessChanged(v); };
        });
    publish<IlluminationReport>(
        producer, kTemperatureEvent, function_id, payload, [](const Bytes& p) {
            const u16 v = be16_at(p, 0);
            return [v](IlluminationReport* s) { s->onColorTemperatureChanged(v); };
        });
}

} // namespace tarnic
