#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_1300_led_control.h"
#include "features/feature_1500_force_pairing.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Led = IFeature1300LEDControl;
using Pairing = IFeature1500ForcePairing;

using LedControlTest = ResponderFeatureTest;

// ---- 0x1300 ----

TEST_F(LedControlTest, Reads) {
    auto f = served<Led>(0x1300);
    responder->payload(index, 1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    Led::LedInfo info{};
    ASSERT_TRUE(f->GetLedInfo(256, &info));
    EXPECT_EQ(Outputs(info), Outputs(Led::LedInfo{1, 2, 3, 0x0405, 6}));
    // The index's low byte is sent.
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x00}));

    responder->payload(index, 2, {0x02});
    bool enabled = false;
    ASSERT_TRUE(f->GetControl(&enabled));
    EXPECT_TRUE(enabled);

    responder->payload(index, 0, {0x07});
    u32 count = 0;
    ASSERT_TRUE(f->GetLedCount(&count));
    EXPECT_EQ(count, 7u);

    responder->payload(index, 6, {0x00, 0xC8});
    u32 value = 0;
    ASSERT_TRUE(f->GetLedValue(4, &value));
    EXPECT_EQ(value, 200u);
    EXPECT_EQ(responder->requests(index, 6).back(), request(6, {0x04}));
}

TEST_F(LedControlTest, StateReplyWithAndWithoutThirdValue) {
    auto f = served<Led>(0x1300);
    struct Case {
        Bytes payload;
        u32 first, second;
        u8 has_third;
        u32 third;
    };
    const Case cases[] = {
        {{0x00, 0x07, 0x00, 0x09, 0x01, 0x2A}, 7, 9, 1, 42},
        {{0x00, 0x07, 0x00, 0x09, 0x02, 0x2A}, 7, 9, 0, 0},
        {{0x00, 0x07}, 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        responder->payload(index, 4, c.payload);
        u32 first = 99, second = 99, third = 99;
        u8 has_third = 99;
        ASSERT_TRUE(f->GetLedStateEx(2, &first, &second, &has_third, &third));
        EXPECT_EQ(Outputs(first, second, has_third, third),
                  Outputs(c.first, c.second, c.has_third, c.third));
        u32 state = 0;
        ASSERT_TRUE(f->GetLedState(2, &state));
        EXPECT_EQ(state, 7u);
    }
}

TEST_F(LedControlTest, WritesAndNegativeIndex) {
    auto f = served<Led>(0x1300);
    for (u8 function : {3, 5, 7})
        responder->payload(index, function, {});
    EXPECT_TRUE(f->SetLedState(3, 0x0102, 0x0304, 0x0506, 0x0708, false));
    EXPECT_EQ(responder->requests(index, 5).back(),
              request(5, {0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
    EXPECT_TRUE(f->SetLedValue(1, 0x80));
    EXPECT_EQ(responder->requests(index, 7).back(), request(7, {0x01, 0x80}));
    EXPECT_TRUE(f->SetControl(0x01));
    EXPECT_EQ(responder->requests(index, 3).back(), request(3, {0x01}));

    const std::size_t written = sim->write_count();
    u32 value = 0;
    Led::LedInfo info{};
    u32 a = 0, b = 0, c = 0;
    u8 has = 0;
    const std::function<bool()> refused[] = {
        [&] { return f->GetLedInfo(-1, &info); },
        [&] { return f->GetLedState(-1, &value); },
        [&] { return f->GetLedStateEx(-1, &a, &b, &has, &c); },
        [&] { return f->SetLedState(-1, 0, 0, 0, 0, false); },
        [&] { return f->SetLedState(-1, 0, 0, 0, 0, true); },
        [&] { return f->GetLedValue(-1, &value); },
        [&] { return f->SetLedValue(-1, 0); },
    };
    for (const auto& call : refused) {
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(call());
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    }
    EXPECT_THROW(f->SetLedStateAsync(-1, 0, 0, 0, 0).get(), TarnicExceptionKxp20InvalidArgument);
    EXPECT_EQ(sim->write_count(), written);
}

TEST_F(LedControlTest, QueuedStateWritesCoalescePerLed) {
    auto f = served<Led>(0x1300);
    responder->payload(index, 5, {});
    // LED 9's write is in flight and held, so the others wait in the queue.
    responder->hold(index, 5, {0x09});
    auto in_flight = f->SetLedStateAsync(9, 0, 0, 0, 0);
    ASSERT_TRUE(eventually([&] { return sim->held_count() == 1; }));
    auto other = f->SetLedStateAsync(3, 1, 1, 1, 1);
    auto first = f->SetLedStateAsync(2, 1, 1, 1, 1);
    auto superseded = f->SetLedStateAsync(2, 2, 2, 2, 2);
    auto newest = f->SetLedStateAsync(2, 3, 3, 3, 3);
    // Fire and forget: coalesces the same way, its outcome unseen.
    EXPECT_TRUE(f->SetLedState(3, 4, 4, 4, 4, true));
    responder->release();
    EXPECT_THROW(superseded.get(), TarnicExceptionRequestCancelled);
    EXPECT_NO_THROW(other.get());
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(newest.get());
    EXPECT_NO_THROW(in_flight.get());
    // LED 2's older states never reach the device. LED 3's first write was
    // still queued, but at the front, which a later look-alike never
    // rewrites: both of LED 3's writes go out.
    const Bytes newest_state = request(5, {0x02, 0, 3, 0, 3, 0, 3, 0, 3});
    for (const Bytes& r : responder->requests(index, 5, {0x02}))
        EXPECT_EQ(r, newest_state);
    ASSERT_TRUE(eventually([&] { return responder->count(index, 5, {0x03}) == 2; }));
    EXPECT_EQ(responder->requests(index, 5, {0x03}).back(),
              request(5, {0x03, 0, 4, 0, 4, 0, 4, 0, 4}));
}

TEST_F(LedControlTest, AsyncWriteCarriesTheRequestError) {
    auto f = served<Led>(0x1300);
    responder->error(index, 5, Kxp20Error::HwError);
    EXPECT_THROW(f->SetLedStateAsync(1, 0, 0, 0, 0).get(), TarnicExceptionKxp20HwError);
}

TEST(LedControlText, Names) {
    EXPECT_EQ(to_mode_list(0x00), "");
    EXPECT_EQ(to_mode_list(0x05), "Off Blink ");
    EXPECT_EQ(to_mode_list(0x81), "Off Breathing ");
    EXPECT_EQ(to_mode_list(0xFF), "Off On Blink Traveling RampUp RampDown HeartBeat Breathing ");
    EXPECT_STREQ(to_string(static_cast<Led::LedMode>(3)), "Off");
    EXPECT_STREQ(to_string(Led::LedMode::HeartBeat), "HeartBeat");
    EXPECT_STREQ(to_string(Led::LedType::Cosmetic), "Cosmetic");
    EXPECT_STREQ(to_string(Led::LedType::DPI), "DPI");
    EXPECT_STREQ(to_string(static_cast<Led::LedType>(6)), "Unknown");
    EXPECT_STREQ(to_string(Led::LedOnOffMode::OnThenOff), "OnThenOff");
    EXPECT_STREQ(to_string(static_cast<Led::LedOnOffMode>(3)), "None");
}

const SharedRow kLedControlRows[] = {
    {"GetLedCount", 0x1300, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Led>(f).GetLedCount(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetLedInfo", 0x1300, 1,
     [](Feature& f) {
         Led::LedInfo info{7, 7, 7, 7, 7};
         Outputs before(info);
         const bool ok = as<Led>(f).GetLedInfo(1, &info);
         return Outcome{ok, before, Outputs(info)};
     }},
    {"GetControl", 0x1300, 2,
     [](Feature& f) {
         bool v = true;
         Outputs before(v);
         const bool ok = as<Led>(f).GetControl(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetControl", 0x1300, 3,
     [](Feature& f) {
         return Outcome{as<Led>(f).SetControl(1), {}, {}};
     }},
    {"GetLedStateEx", 0x1300, 4,
     [](Feature& f) {
         u32 a = 7, b = 7, c = 7;
         u8 h = 7;
         Outputs before(a, b, h, c);
         const bool ok = as<Led>(f).GetLedStateEx(1, &a, &b, &h, &c);
         return Outcome{ok, before, Outputs(a, b, h, c)};
     }},
    {"SetLedState", 0x1300, 5,
     [](Feature& f) {
         return Outcome{as<Led>(f).SetLedState(1, 1, 2, 3, 4, false), {}, {}};
     }},
    {"GetLedValue", 0x1300, 6,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Led>(f).GetLedValue(1, &v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetLedValue", 0x1300, 7,
     [](Feature& f) {
         return Outcome{as<Led>(f).SetLedValue(1, 2), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(LedControl, SharedBehaviourTest, ::testing::ValuesIn(kLedControlRows),
                         SharedBehaviourTest::name_of);

// ---- 0x1500 ----

using ForcePairingTest = ResponderFeatureTest;

TEST_F(ForcePairingTest, CapabilitiesComeFromTheCacheTheSecondTime) {
    auto f = served<Pairing>(0x1500);
    responder->payload(index, 0, {0x03, 0xFF});
    for (int i = 0; i < 2; ++i) {
        auto caps = f->getCapabilities().get();
        EXPECT_EQ(Outputs(caps.value0, caps.value1), Outputs(3, 255));
    }
    EXPECT_EQ(responder->requests(index, 0), (std::vector<Bytes>{request(0)}));
}

TEST_F(ForcePairingTest, ForcePairingSendsTheBytesAsTheyAre) {
    auto f = served<Pairing>(0x1500);
    responder->payload(index, 1, Bytes(16, 0xEE));
    EXPECT_NO_THROW(f->setForcePairing({0x01, 0x02, 0x03}).get());
    EXPECT_NO_THROW(f->setForcePairing({}).get());
    EXPECT_NO_THROW(f->setForcePairing(Bytes(16, 0x5A)).get());
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x01, 0x02, 0x03}), request(1),
                                  request(1, Bytes(16, 0x5A))}));
    // Longer than the output report: the write refuses it.
    EXPECT_THROW(f->setForcePairing(Bytes(17, 0x5A)).get(),
                 TarnicExceptionWriteExceedsCollectionSize);
    EXPECT_EQ(responder->answered(index, 1), 3u);
}

TEST_F(ForcePairingTest, ErrorsReachTheFutureOnly) {
    auto f = served<Pairing>(0x1500);
    responder->error(index, 0, Kxp20Error::NotAllowed);
    responder->error(index, 1, Kxp20Error::NotAllowed);
    set_last_error(ErrorCode::Success);
    EXPECT_THROW(f->getCapabilities().get(), TarnicExceptionKxp20NotAllowed);
    EXPECT_THROW(f->setForcePairing({1}).get(), TarnicExceptionKxp20NotAllowed);
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
}

struct PairingEvents : EventLog<IIFeature1500ForcePairing::Report> {
    void onForcePairingTimeoutEvent() override { add(Outputs(std::string("timeout"))); }
};

TEST_F(ForcePairingTest, TimeoutEventOfFunctionZero) {
    auto f = served<Pairing>(0x1500);
    PairingEvents first, second;
    first.listen(f);
    second.listen(f);
    responder->event(index, 1, {});
    responder->event(index, 0, Bytes(16, 0xFF));
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(first.texts().size(), 1u);
    EXPECT_EQ(second.jobs(), (std::vector<std::string>{
                                 "IFeature1500ForcePairing::Report::onForcePairingTimeoutEvent"}));
}

} // namespace
} // namespace tarnic::test
