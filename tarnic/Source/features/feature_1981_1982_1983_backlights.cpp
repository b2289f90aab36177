#include "features/feature_1981_1982_1983_backlights.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetValue1981{0, kPlainRequest, 1};
const PlainOperation kSetValue1981{1};
const PlainEvent kChange1981{FunctionFilter::any(), 3, ShortPayload::Error,
                             "Feature1981KeyboardBacklight::Report::onBacklightChangeEvent"};

const PlainOperation kGetSettings1982{0, kPlainRequest, 5};
const PlainOperation kSetSettings1982{1};
const PlainOperation kGetInfo1982{2, kPlainRequest, 4};
const PlainOperation kSetValue1982{3};
constexpr std::size_t kMinEvent1982 = 4;

const PlainOperation kGetFlags1983{0, kPlainRequest, 1};
const PlainOperation kGetSettings1983{1, kPlainRequest, 3};
const PlainOperation kSetSettings1983{2};
const PlainOperation kGetInfo1983{3, kPlainRequest, 3};
constexpr std::size_t kMinEvent1983 = 3;

// 0x1982 and 0x1983 check the length first, whatever the function, and
// then take function 0 only.
bool takes_function0_event(u32 function_id, const Bytes& payload, std::size_t minimum) {
    if (payload.size() < minimum) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return function_id == 0;
}

template <std::size_t N>
void bits_into(std::array<bool, N>& out, u32 byte) {
    for (std::size_t i = 0; i < N; ++i)
        out[i] = bit(byte, static_cast<unsigned>(i));
}

void flags_into(u32 byte, bool* f0, bool* f1, bool* f2, bool* f3) {
    bool* outputs[] = {f0, f1, f2, f3};
    for (unsigned i = 0; i < 4; ++i)
        if (outputs[i]) *outputs[i] = bit(byte, i);
}

Byte bits_of(bool b0, bool b1, bool b2, bool b3 = false) {
    return static_cast<Byte>((b0 ? 1 : 0) | (b1 ? 2 : 0) | (b2 ? 4 : 0) | (b3 ? 8 : 0));
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1981KeyboardBacklight, IFeature1981KeyboardBacklight,
                        Feature1981KeyboardBacklight::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1982Backlight, IFeature1982Backlight,
                        Feature1982Backlight::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1983KeyboardBacklight, IFeature1983KeyboardBacklight,
                        Feature1983KeyboardBacklight::kFeatureId, kKxp20);

// ---- 0x1981 ----

Feature1981KeyboardBacklight::Feature1981KeyboardBacklight(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1981KeyboardBacklight::~Feature1981KeyboardBacklight() = default;

bool Feature1981KeyboardBacklight::GetBacklightValue(u16* value) {
    return run(*this, kGetValue1981, {}, [&](const Bytes& p) {
        if (value) *value = p[0];
    });
}

bool Feature1981KeyboardBacklight::SetBacklightValue(u16 value) {
    return run(*this, kSetValue1981, {static_cast<Byte>(value & 0xFF)});
}

void Feature1981KeyboardBacklight::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    publish<IIFeature1981KeyboardBacklight::Report>(
        *this, kChange1981, function_id, payload, [](const Bytes& p) {
            const i16 a = p[0], b = p[1], c = p[2];
            return [a, b, c](IIFeature1981KeyboardBacklight::Report* s) {
                s->onBacklightChangeEvent(a, b, c);
            };
        });
}

// ---- 0x1982 ----

Feature1982Backlight::Feature1982Backlight(u32 feature_id, u8 feature_index,
                                           std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1982Backlight::~Feature1982Backlight() = default;

bool Feature1982Backlight::GetBacklightSettings(BacklightSettingFlags* settings,
                                                std::array<bool, 3>* three,
                                                std::array<bool, 7>* seven) {
    return run(*this, kGetSettings1982, {}, [&](const Bytes& p) {
        if (settings) *settings = {bit(p[0], 0), bit(p[1], 0), bit(p[1], 1), bit(p[1], 2)};
        if (three) bits_into(*three, p[2]);
        if (seven) bits_into(*seven, p[3]);
    });
}

bool Feature1982Backlight::SetBacklightSettings(const BacklightSettingFlags& settings, u8 value) {
    return run(*this, kSetSettings1982,
               {static_cast<Byte>(settings.flag0 ? 1 : 0),
                bits_of(settings.flag1, settings.flag2, settings.flag3), value});
}

bool Feature1982Backlight::GetBacklightInfo(u8* first, u8* second, u8* third, u8* fourth) {
    return run(*this, kGetInfo1982, {}, [&](const Bytes& p) {
        u8* outputs[] = {first, second, third, fourth};
        for (std::size_t i = 0; i < 4; ++i)
            if (outputs[i]) *outputs[i] = p[i];
    });
}

bool Feature1982Backlight::SetBacklightValue(u8 value) {
    return run(*this, kSetValue1982, {value});
}

void Feature1982Backlight::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    if (!takes_function0_event(function_id, payload, kMinEvent1982)) return;
    const Byte a = payload[0], b = payload[1];
    const auto status = static_cast<BacklightStatus>(payload[2]);
    const auto effect = static_cast<BacklightEffect>(payload[3]);
    Producer<IIFeature1982Backlight::Report>::notify(
        [=](IIFeature1982Backlight::Report* s) { s->onBacklightInfoEvent(a, b, status, effect); },
        "Feature1982Backlight::Report::onBacklightInfoEvent");
}

// ---- 0x1983 ----

Feature1983KeyboardBacklight::Feature1983KeyboardBacklight(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1983KeyboardBacklight::~Feature1983KeyboardBacklight() = default;

bool Feature1983KeyboardBacklight::GetBacklightFlags(bool* f0, bool* f1, bool* f2, bool* f3) {
    return run(*this, kGetFlags1983, {}, [&](const Bytes& p) { flags_into(p[0], f0, f1, f2, f3); });
}

bool Feature1983KeyboardBacklight::GetBacklightSettings(u16* value, bool* f0, bool* f1, bool* f2,
                                                        bool* f3) {
    return run(*this, kGetSettings1983, {}, [&](const Bytes& p) {
        if (value) *value = be16_at(p, 0);
        flags_into(p[2], f0, f1, f2, f3);
    });
}

bool Feature1983KeyboardBacklight::SetBacklightSettings(u16 value, bool f0, bool f1, bool f2,
                                                        bool f3) {
    Bytes parameters = be16_param(value);
    parameters.push_back(bits_of(f0, f1, f2, f3));
    return run(*this, kSetSettings1983, parameters);
}

bool Feature1983KeyboardBacklight::GetBacklightInfo(u8* first, u8* second, u8* third) {
    return run(*this, kGetInfo1983, {}, [&](const Bytes& p) {
        u8* outputs[] = {first, second, third};
        for (std::size_t i = 0; i < 3; ++i)
            if (outputs[i]) *outputs[i] = p[i];
    });
}

void Feature1983KeyboardBacklight::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    if (!takes_function0_event(function_id, payload, kMinEvent1983)) return;
    const Byte a = payload[0], b = payload[1];
    const auto status = static_cast<BacklightStatus>(payload[2]);
    Producer<IIFeature1983KeyboardBacklight::Report>::notify(
        [=](IIFeature1983KeyboardBacklight::Report* s) { s->onBacklightEventChange(a, b, status); },
        "Feature1983KeyboardBacklight::Report::onBacklightEventChange");
}

} // namespace tarnic
