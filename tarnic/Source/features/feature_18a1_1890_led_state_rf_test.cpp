#include "features/feature_18a1_1890_led_state_rf_test.h"

#include <initializer_list>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Flags = IFeature18A1LEDState::LedStateFlags;

const PlainOperation kGetLedStateInfo{0, kPlainRequest, 5};
const PlainOperation k18A1GetLedState{1, kPlainRequest, 5};
const PlainOperation k18A1SetLedState{2};

constexpr std::size_t kLowFlags = 6;
constexpr std::size_t kWireBytes = 5;
constexpr std::size_t kFirstHighByte = 2;

Flags flags_from(const Bytes& p) {
    Flags f;
    for (std::size_t k = 0; k < kLowFlags; ++k)
        f.flags[k] = bit(p[0], static_cast<unsigned>(k)) ? 1 : 0;
    for (std::size_t i = 0; i + kLowFlags < f.flags.size(); ++i)
        f.flags[kLowFlags + i] =
            bit(p[kFirstHighByte + i / 8], static_cast<unsigned>(i % 8)) ? 1 : 0;
    return f;
}

Bytes wire_of(const Flags& f) {
    Bytes wire(kWireBytes, 0);
    for (std::size_t k = 0; k < kLowFlags; ++k)
        if (f.flags[k]) wire[0] = static_cast<Byte>(wire[0] | (1u << k));
    for (std::size_t i = 0; i + kLowFlags < f.flags.size(); ++i)
        if (f.flags[kLowFlags + i]) {
            Byte& b = wire[kFirstHighByte + i / 8];
            b = static_cast<Byte>(b | (1u << (i % 8)));
        }
    return wire;
}

constexpr u32 kHighestChannel = 78;
constexpr u32 kRefusedSelector = 16;

// The checks every RF test makes before it sends, in this order.
bool rf_test_allowed(Feature& f, std::initializer_list<u32> channels, u32 selector) {
    for (u32 ch : channels)
        if (ch > kHighestChannel) return false;
    if (selector == kRefusedSelector) return false;
    return configured_for_setting(f);
}

// w0, b4, ch5, s6, b7: the head of tests 0, 5 and 6.
Bytes word_head(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7) {
    Bytes p;
    put_be32(p, w0);
    p.insert(p.end(), {b4, low(ch5), low(s6), b7});
    return p;
}

Bytes long_test(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11, u8 b12) {
    Bytes p = word_head(w0, b4, ch5, s6, b7);
    put_u8(p, b8);
    put_be16(p, h9);
    p.insert(p.end(), {b11, b12});
    return p;
}

Bytes single_channel_test(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) {
    Bytes p{low(ch0), low(s1)};
    put_be16(p, h2);
    p.insert(p.end(), {b4, b5});
    return p;
}

Bytes two_channel_test(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) {
    Bytes p{low(ch0), low(ch1), low(s2), b3, b4, b5};
    put_be16(p, h6);
    return p;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature18A1LEDState, IFeature18A1LEDState, Feature18A1LEDState::kFeatureId,
                        kKxp20);
TARNIC_REGISTER_FEATURE(Feature1890RfTest, IFeature1890RfTest, Feature1890RfTest::kFeatureId,
                        kKxp20);

// ---- 0x18A1 ----

Feature18A1LEDState::Feature18A1LEDState(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature18A1LEDState::~Feature18A1LEDState() = default;

bool Feature18A1LEDState::GetLedStateInfo(LedStateFlags& flags) {
    return run(*this, kGetLedStateInfo, {}, [&](const Bytes& p) { flags = flags_from(p); });
}

bool Feature18A1LEDState::GetLedState(LedStateFlags& flags) {
    return run(*this, k18A1GetLedState, {}, [&](const Bytes& p) { flags = flags_from(p); });
}

bool Feature18A1LEDState::SetLedState(const LedStateFlags& flags) {
    return run(*this, k18A1SetLedState, wire_of(flags));
}

// ---- 0x1890 ----

Feature1890RfTest::Feature1890RfTest(u32 feature_id, u8 feature_index,
                                     std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1890RfTest::~Feature1890RfTest() = default;

bool Feature1890RfTest::RunRfTest0(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11,
                                   u8 b12, u32& result) {
    if (!rf_test_allowed(*this, {ch5}, s6)) return false;
    return run(*this, PlainOperation{0, kPlainRequest, 2},
               long_test(w0, b4, ch5, s6, b7, b8, h9, b11, b12),
               [&](const Bytes& p) { result = be16_at(p, 0); });
}

bool Feature1890RfTest::RunRfTest1(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) {
    if (!rf_test_allowed(*this, {ch0}, s1)) return false;
    return run(*this, PlainOperation{1}, single_channel_test(ch0, s1, h2, b4, b5));
}

bool Feature1890RfTest::RunRfTest2(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) {
    if (!rf_test_allowed(*this, {ch0}, s1)) return false;
    return run(*this, PlainOperation{2}, single_channel_test(ch0, s1, h2, b4, b5));
}

bool Feature1890RfTest::RunRfTest3(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) {
    if (!rf_test_allowed(*this, {ch0, ch1}, s2)) return false;
    return run(*this, PlainOperation{3}, two_channel_test(ch0, ch1, s2, b3, b4, b5, h6));
}

bool Feature1890RfTest::RunRfTest4(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) {
    if (!rf_test_allowed(*this, {ch0, ch1}, s2)) return false;
    return run(*this, PlainOperation{4}, two_channel_test(ch0, ch1, s2, b3, b4, b5, h6));
}

bool Feature1890RfTest::RunRfTest5(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11,
                                   u8 b12) {
    if (!rf_test_allowed(*this, {ch5}, s6)) return false;
    return run(*this, PlainOperation{5}, long_test(w0, b4, ch5, s6, b7, b8, h9, b11, b12));
}

bool Feature1890RfTest::RunRfTest6(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u16 h8, u8 b10) {
    if (!rf_test_allowed(*this, {ch5}, s6)) return false;
    Bytes p = word_head(w0, b4, ch5, s6, b7);
    put_be16(p, h8);
    put_u8(p, b10);
    return run(*this, PlainOperation{6}, p);
}

} // namespace tarnic
