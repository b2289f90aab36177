#include "features/feature_1300_led_control.h"

#include <utility>

#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Led = IFeature1300LEDControl;

const PlainOperation kGetLedCount{0, kPlainRequest, 1};
const PlainOperation kGetLedInfo{1, kPlainRequest, 6};
const PlainOperation kGetControl{2, kPlainRequest, 1};
const PlainOperation k1300SetControl{3};
const PlainOperation k1300GetLedState{4, kPlainRequest, 2};
const PlainOperation k1300SetLedState{5};
const PlainOperation kGetLedValue{6, kPlainRequest, 2};
const PlainOperation kSetLedValue{7};

// A negative index is refused before anything is sent.
bool index_ok(int index) {
    if (index >= 0) return true;
    set_last_error(ErrorCode::Kxp20InvalidArgument);
    return false;
}

Byte index_byte(int index) {
    return static_cast<Byte>(static_cast<u32>(index) & 0xFF);
}

Bytes led_state_parameters(int index, u16 value1, u16 value2, u16 value3, u16 value4) {
    Bytes p{index_byte(index)};
    put_be16(p, value1);
    put_be16(p, value2);
    put_be16(p, value3);
    put_be16(p, value4);
    return p;
}

bool get_byte1(Feature& f, const PlainOperation& op, int index, u32* value) {
    if (!value || !index_ok(index)) return false;
    return run(f, op, {index_byte(index)}, [&](const Bytes& p) { *value = p[1]; });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1300LEDControl, IFeature1300LEDControl,
                        Feature1300LEDControl::kFeatureId, kKxp20);

const char* to_string(Led::LedType type) {
    switch (type) {
    case Led::LedType::Battery: return "Battery";
    case Led::LedType::DPI: return "DPI";
    case Led::LedType::Profile: return "Profile";
    case Led::LedType::Logo: return "Logo";
    case Led::LedType::Cosmetic: return "Cosmetic";
    }
    return "Unknown";
}

const char* to_string(Led::LedMode mode) {
    switch (mode) {
    case Led::LedMode::Off: return "Off";
    case Led::LedMode::On: return "On";
    case Led::LedMode::Blink: return "Blink";
    case Led::LedMode::Traveling: return "Traveling";
    case Led::LedMode::RampUp: return "RampUp";
    case Led::LedMode::RampDown: return "RampDown";
    case Led::LedMode::HeartBeat: return "HeartBeat";
    case Led::LedMode::Breathing: return "Breathing";
    }
    return "Off";
}

const char* to_string(Led::LedOnOffMode mode) {
    switch (mode) {
    case Led::LedOnOffMode::AlwaysOff: return "AlwaysOff";
    case Led::LedOnOffMode::AlwaysOn: return "AlwaysOn";
    case Led::LedOnOffMode::OnThenOff: return "OnThenOff";
    }
    return "None";
}

std::string to_mode_list(u8 modes) {
    std::string text;
    for (unsigned b = 0; b < 8; ++b) {
        if (!bit(modes, b)) continue;
        text += to_string(static_cast<Led::LedMode>(1u << b));
        text += ' ';
    }
    return text;
}

Feature1300LEDControl::Feature1300LEDControl(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1300LEDControl::~Feature1300LEDControl() = default;

bool Feature1300LEDControl::GetLedCount(u32* count) {
    if (!count) return false;
    return run(*this, kGetLedCount, {}, [&](const Bytes& p) { *count = p[0]; });
}

bool Feature1300LEDControl::GetLedInfo(int index, LedInfo* info) {
    if (!info || !index_ok(index)) return false;
    return run(*this, kGetLedInfo, {index_byte(index)}, [&](const Bytes& p) {
        *info = LedInfo{p[0], p[1], p[2], be16_at(p, 3), p[5]};
    });
}

bool Feature1300LEDControl::GetControl(bool* enabled) {
    if (!enabled) return false;
    return run(*this, kGetControl, {}, [&](const Bytes& p) { *enabled = p[0] != 0; });
}

bool Feature1300LEDControl::SetControl(u8 value) {
    return run(*this, k1300SetControl, {value});
}

bool Feature1300LEDControl::GetLedState(int index, u32* value) {
    return get_byte1(*this, k1300GetLedState, index, value);
}

bool Feature1300LEDControl::GetLedStateEx(int index, u32* first, u32* second, u8* has_third,
                                          u32* third) {
    if (!first || !second || !has_third || !third || !index_ok(index)) return false;
    return run(*this, k1300GetLedState, {index_byte(index)}, [&](const Bytes& reply) {
        Bytes p = reply;
        if (p.size() < 6) p.resize(6, 0);
        *first = p[1];
        *second = p[3];
        const bool third_given = p[4] == 1;
        *has_third = third_given ? 1 : 0;
        *third = third_given ? p[5] : 0;
    });
}

future<std::vector<Byte>> Feature1300LEDControl::queue_led_state(int index, u16 value1, u16 value2,
                                                                 u16 value3, u16 value4) {
    // A newer state of the same LED supersedes this one while it waits.
    return requestAsync(k1300SetLedState.function,
                        led_state_parameters(index, value1, value2, value3, value4), kPlainRequest,
                        same_parameter_prefix(1), {}, 0, 0);
}

bool Feature1300LEDControl::SetLedState(int index, u16 value1, u16 value2, u16 value3, u16 value4,
                                        bool no_wait) {
    if (!index_ok(index)) return false;
    if (no_wait) {
        queue_led_state(index, value1, value2, value3, value4).ignore();
        return true;
    }
    return run(*this, k1300SetLedState,
               led_state_parameters(index, value1, value2, value3, value4));
}

bool Feature1300LEDControl::GetLedValue(int index, u32* value) {
    return get_byte1(*this, kGetLedValue, index, value);
}

bool Feature1300LEDControl::SetLedValue(int index, u8 value) {
    if (!index_ok(index)) return false;
    return run(*this, kSetLedValue, {index_byte(index), value});
}

future<void> Feature1300LEDControl::SetLedStateAsync(int index, u16 value1, u16 value2, u16 value3,
                                                     u16 value4) {
    if (index < 0) return failed_future(TarnicExceptionKxp20InvalidArgument(nullptr, 0));
    return detail::decode_reply(
        queue_led_state(index, value1, value2, value3, value4),
        [](future<std::vector<Byte>> f) { (void)f.get(); },
        "decoding Feature1300LEDControl::SetLedStateAsync response");
}

} // namespace tarnic
