#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_18a1_1890_led_state_rf_test.h"
#include "features/feature_1981_1982_1983_backlights.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using LedState = IFeature18A1LEDState;
using LedStateFlags = IFeature18A1LEDState::LedStateFlags;
using RfTest = IFeature1890RfTest;
using Backlight1981 = IFeature1981KeyboardBacklight;
using Backlight1982 = IFeature1982Backlight;
using Backlight1983 = IFeature1983KeyboardBacklight;
using Settings1982 = IIFeature1982Backlight::BacklightSettingFlags;

using LedStateTest = ResponderFeatureTest;

LedStateFlags with(std::initializer_list<std::size_t> set) {
    LedStateFlags f;
    for (std::size_t i : set)
        f.flags[i] = 1;
    return f;
}

// ---- 0x18A1 ----

TEST_F(LedStateTest, WireForm) {
    auto f = served<LedState>(0x18A1);
    struct Case {
        Bytes wire;
        LedStateFlags flags;
    };
    const Case reads[] = {
        {{0xFF, 0xFF, 0x01, 0x80, 0x00}, with({0, 1, 2, 3, 4, 5, 6, 21})},
        {{0x00, 0x00, 0x00, 0x00, 0x80}, with({29})},
        {{0x40, 0x00, 0x02, 0x01, 0x01}, with({7, 14, 22})},
    };
    for (const Case& c : reads) {
        responder->payload(index, 1, c.wire);
        LedStateFlags out = with({8, 9, 10});
        ASSERT_TRUE(f->GetLedState(out));
        EXPECT_EQ(Outputs(out.flags), Outputs(c.flags.flags));
        responder->payload(index, 0, c.wire);
        out = LedStateFlags{};
        ASSERT_TRUE(f->GetLedStateInfo(out));
        EXPECT_EQ(Outputs(out.flags), Outputs(c.flags.flags));
    }
    responder->payload(index, 2, {});
    const Case writes[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x80}, with({29})},
        {{0x01, 0x00, 0x01, 0x00, 0x00}, with({0, 6})},
        {{0x3F, 0x00, 0xFF, 0xFF, 0xFF},
         with({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
               15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29})},
    };
    for (const Case& c : writes) {
        ASSERT_TRUE(f->SetLedState(c.flags));
        EXPECT_EQ(responder->requests(index, 2).back(), request(2, c.wire));
    }
}

const SharedRow kLedStateRows[] = {
    {"GetLedStateInfo", 0x18A1, 0,
     [](Feature& f) {
         LedStateFlags out = with({1});
         Outputs before(out.flags);
         const bool ok = as<LedState>(f).GetLedStateInfo(out);
         return Outcome{ok, before, Outputs(out.flags)};
     }},
    {"GetLedState", 0x18A1, 1,
     [](Feature& f) {
         LedStateFlags out = with({1});
         Outputs before(out.flags);
         const bool ok = as<LedState>(f).GetLedState(out);
         return Outcome{ok, before, Outputs(out.flags)};
     }},
    {"SetLedState", 0x18A1, 2,
     [](Feature& f) {
         return Outcome{as<LedState>(f).SetLedState(with({2})), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(LedState, SharedBehaviourTest, ::testing::ValuesIn(kLedStateRows),
                         SharedBehaviourTest::name_of);

// ---- 0x1890 ----

class RfTestTest : public ResponderFeatureTest {
protected:
    void SetUp() override {
        f = served<RfTest>(0x1890);
        device->script_configuration = true;
        for (u8 function = 0; function < 7; ++function)
            responder->payload(index, function, {0x12, 0x34});
    }
    std::shared_ptr<RfTest> f;
};

TEST_F(RfTestTest, Layouts) {
    u32 result = 0;
    ASSERT_TRUE(f->RunRfTest0(0x01020304, 0x05, 78, 0x110, 0x07, 0x08, 0x090A, 0x0B, 0x0C, result));
    EXPECT_EQ(result, 4660u);
    struct Case {
        u8 function;
        std::function<bool()> call;
        Bytes parameters;
    };
    const Case cases[] = {
        {0,
         [&] { return f->RunRfTest0(0x01020304, 5, 78, 0x110, 7, 8, 0x090A, 0x0B, 0x0C, result); },
         {0x01, 0x02, 0x03, 0x04, 0x05, 78, 0x10, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}},
        {1,
         [&] { return f->RunRfTest1(78, 0x110, 0x0203, 4, 5); },
         {78, 0x10, 0x02, 0x03, 0x04, 0x05}},
        {2, [&] { return f->RunRfTest2(0, 17, 0xA1B2, 4, 5); }, {0x00, 17, 0xA1, 0xB2, 0x04, 0x05}},
        {3, [&] { return f->RunRfTest3(1, 2, 3, 4, 5, 6, 0x0708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {4,
         [&] { return f->RunRfTest4(78, 0, 0xFF, 4, 5, 6, 0x0708); },
         {78, 0, 0xFF, 4, 5, 6, 7, 8}},
        {5,
         [&] { return f->RunRfTest5(0xA0B0C0D0, 5, 6, 7, 8, 9, 0x0A0B, 0x0C, 0x0D); },
         {0xA0, 0xB0, 0xC0, 0xD0, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D}},
        {6,
         [&] { return f->RunRfTest6(0xA0B0C0D0, 5, 6, 7, 8, 0x090A, 0x0B); },
         {0xA0, 0xB0, 0xC0, 0xD0, 5, 6, 7, 8, 9, 0x0A, 0x0B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.function);
        ASSERT_TRUE(c.call());
        EXPECT_EQ(responder->requests(index, c.function).back(), request(c.function, c.parameters));
    }
}

TEST_F(RfTestTest, RefusedArgumentsAndConfigurationSendNothing) {
    u32 result = 9;
    const std::function<bool()> refused[] = {
        [&] { return f->RunRfTest0(0, 0, 79, 0, 0, 0, 0, 0, 0, result); },
        [&] { return f->RunRfTest0(0, 0, 0, 16, 0, 0, 0, 0, 0, result); },
        [&] { return f->RunRfTest1(79, 0, 0, 0, 0); },
        [&] { return f->RunRfTest1(0, 16, 0, 0, 0); },
        [&] { return f->RunRfTest2(0xFFFFFFFF, 0, 0, 0, 0); },
        [&] { return f->RunRfTest3(79, 0, 0, 0, 0, 0, 0); },
        [&] { return f->RunRfTest3(0, 79, 0, 0, 0, 0, 0); },
        [&] { return f->RunRfTest4(0, 0, 16, 0, 0, 0, 0); },
        [&] { return f->RunRfTest5(0, 0, 100, 0, 0, 0, 0, 0, 0); },
        [&] { return f->RunRfTest6(0, 0, 0, 16, 0, 0, 0); },
    };
    const std::size_t written = sim->write_count();
    set_last_error(ErrorCode::NoResponse);
    for (const auto& call : refused)
        EXPECT_FALSE(call());
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
    EXPECT_EQ(device->set_configured_calls.load(), 0);

    // A device that cannot be marked configured gets nothing either.
    device->configured_result = false;
    EXPECT_FALSE(f->RunRfTest1(1, 0, 0, 0, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(device->set_configured_calls.load(), 1);
    EXPECT_EQ(sim->write_count(), written);
    EXPECT_EQ(result, 9u);
}

const SharedRow kRfTestRows[] = {
    {"RunRfTest0", 0x1890, 0,
     [](Feature& f) {
         u32 r = 7;
         Outputs before(r);
         const bool ok = as<RfTest>(f).RunRfTest0(1, 2, 3, 4, 5, 6, 7, 8, 9, r);
         return Outcome{ok, before, Outputs(r)};
     }},
    {"RunRfTest3", 0x1890, 3,
     [](Feature& f) {
         return Outcome{as<RfTest>(f).RunRfTest3(1, 2, 3, 4, 5, 6, 7), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(RfTest, SharedBehaviourTest, ::testing::ValuesIn(kRfTestRows),
                         SharedBehaviourTest::name_of);

// ---- 0x1981, 0x1982, 0x1983 ----

using BacklightTest = ResponderFeatureTest;

TEST_F(BacklightTest, KeyboardBacklight1981) {
    auto f = served<Backlight1981>(0x1981);
    responder->payload(index, 0, {0xC8});
    u16 value = 0;
    ASSERT_TRUE(f->GetBacklightValue(&value));
    EXPECT_EQ(value, 200);
    EXPECT_TRUE(f->GetBacklightValue(nullptr));
    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetBacklightValue(0x1234));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x34}));
}

TEST_F(BacklightTest, Backlight1982) {
    auto f = served<Backlight1982>(0x1982);
    responder->payload(index, 0, {0x01, 0x06, 0x05, 0x41, 0x00});
    Settings1982 settings;
    std::array<bool, 3> three{};
    std::array<bool, 7> seven{};
    ASSERT_TRUE(f->GetBacklightSettings(&settings, &three, &seven));
    EXPECT_EQ(Outputs(settings.flag0, settings.flag1, settings.flag2, settings.flag3),
              Outputs(1, 0, 1, 1));
    EXPECT_EQ(Outputs(three), Outputs(std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(Outputs(seven),
              Outputs(std::array<bool, 7>{true, false, false, false, false, false, true}));
    EXPECT_TRUE(f->GetBacklightSettings(nullptr, nullptr, nullptr));

    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetBacklightSettings(Settings1982{true, true, false, true}, 7));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x01, 0x05, 0x07}));

    responder->payload(index, 2, {0x0A, 0x0B, 0x0C, 0x0D});
    u8 a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(f->GetBacklightInfo(&a, &b, &c, &d));
    EXPECT_EQ(Outputs(a, b, c, d), Outputs(10, 11, 12, 13));
    responder->payload(index, 3, {});
    ASSERT_TRUE(f->SetBacklightValue(0x99));
    EXPECT_EQ(responder->requests(index, 3).back(), request(3, {0x99}));
}

TEST_F(BacklightTest, KeyboardBacklight1983) {
    auto f = served<Backlight1983>(0x1983);
    responder->payload(index, 0, {0xF9});
    bool f0 = false, f1 = true, f2 = true, f3 = false;
    ASSERT_TRUE(f->GetBacklightFlags(&f0, &f1, &f2, &f3));
    EXPECT_EQ(Outputs(f0, f1, f2, f3), Outputs(1, 0, 0, 1));

    responder->payload(index, 1, {0x01, 0x2C, 0x09});
    u16 value = 0;
    f0 = f3 = false;
    f1 = f2 = true;
    ASSERT_TRUE(f->GetBacklightSettings(&value, &f0, &f1, &f2, &f3));
    EXPECT_EQ(Outputs(value, f0, f1, f2, f3), Outputs(300, 1, 0, 0, 1));
    EXPECT_TRUE(f->GetBacklightSettings(nullptr, nullptr, nullptr, nullptr, nullptr));

    responder->payload(index, 2, {});
    ASSERT_TRUE(f->SetBacklightSettings(300, true, false, false, true));
    EXPECT_EQ(responder->requests(index, 2).back(), request(2, {0x01, 0x2C, 0x09}));

    responder->payload(index, 3, {0x05, 0x06, 0x07});
    u8 a = 0, b = 0, c = 0;
    ASSERT_TRUE(f->GetBacklightInfo(&a, &b, &c));
    EXPECT_EQ(Outputs(a, b, c), Outputs(5, 6, 7));
}

struct Events1981 : EventLog<IIFeature1981KeyboardBacklight::Report> {
    void onBacklightChangeEvent(i16 a, i16 b, i16 c) override { add(Outputs(a, b, c)); }
};
struct Events1982 : EventLog<IIFeature1982Backlight::Report> {
    void onBacklightInfoEvent(Byte a, Byte b, IIFeature1982Backlight::BacklightStatus s,
                              IIFeature1982Backlight::BacklightEffect e) override {
        add(Outputs(a, b, s, e));
    }
};
struct Events1983 : EventLog<IIFeature1983KeyboardBacklight::Report> {
    void onBacklightEventChange(Byte a, Byte b,
                                IIFeature1983KeyboardBacklight::BacklightStatus s) override {
        add(Outputs(a, b, s));
    }
};

TEST_F(BacklightTest, Events) {
    auto f1 = served<Backlight1981>(0x1981);
    Events1981 e1;
    e1.listen(f1);
    responder->event(index, 5, {0x0A, 0x14, 0x1E});
    responder->event(index, 0, {0xFF, 0x80, 0x00});
    auto f2 = served<Backlight1982>(0x1982);
    Events1982 e2;
    e2.listen(f2);
    responder->event(index, 1, {1, 2, 3, 4});
    responder->event(index, 0, {1, 2, 3, 4});
    auto f3 = served<Backlight1983>(0x1983);
    Events1983 e3;
    e3.listen(f3);
    responder->event(index, 2, {5, 6, 2});
    responder->event(index, 0, {5, 6, 2});
    ASSERT_TRUE(e1.wait_for(2));
    ASSERT_TRUE(e2.wait_for(1));
    ASSERT_TRUE(e3.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(e1.texts(),
              (std::vector<std::string>{Outputs(10, 20, 30).text(), Outputs(255, 128, 0).text()}));
    EXPECT_EQ(e1.jobs(), std::vector<std::string>(
                             2, "Feature1981KeyboardBacklight::Report::onBacklightChangeEvent"));
    EXPECT_EQ(e2.texts(), (std::vector<std::string>{Outputs(1, 2, 3, 4).text()}));
    EXPECT_EQ(e2.jobs(),
              (std::vector<std::string>{"Feature1982Backlight::Report::onBacklightInfoEvent"}));
    EXPECT_EQ(e3.texts(), (std::vector<std::string>{Outputs(5, 6, 2).text()}));
    EXPECT_EQ(e3.jobs(), (std::vector<std::string>{
                             "Feature1983KeyboardBacklight::Report::onBacklightEventChange"}));
}

const SharedRow kBacklightRows[] = {
    {"GetBacklightValue", 0x1981, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Backlight1981>(f).GetBacklightValue(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetBacklightValue", 0x1981, 1,
     [](Feature& f) {
         return Outcome{as<Backlight1981>(f).SetBacklightValue(1), {}, {}};
     }},
    {"GetBacklightSettings", 0x1982, 0,
     [](Feature& f) {
         Settings1982 s{true, true, true, true};
         std::array<bool, 3> three{true, true, true};
         std::array<bool, 7> seven{true, true, true, true, true, true, true};
         Outputs before(s.flag0, s.flag1, s.flag2, s.flag3, three, seven);
         const bool ok = as<Backlight1982>(f).GetBacklightSettings(&s, &three, &seven);
         return Outcome{ok, before, Outputs(s.flag0, s.flag1, s.flag2, s.flag3, three, seven)};
     }},
    {"SetBacklightSettings", 0x1982, 1,
     [](Feature& f) {
         return Outcome{as<Backlight1982>(f).SetBacklightSettings({}, 1), {}, {}};
     }},
    {"GetBacklightInfo", 0x1982, 2,
     [](Feature& f) {
         u8 a = 7, b = 7, c = 7, d = 7;
         Outputs before(a, b, c, d);
         const bool ok = as<Backlight1982>(f).GetBacklightInfo(&a, &b, &c, &d);
         return Outcome{ok, before, Outputs(a, b, c, d)};
     }},
    {"SetBacklightValue", 0x1982, 3,
     [](Feature& f) {
         return Outcome{as<Backlight1982>(f).SetBacklightValue(1), {}, {}};
     }},
    {"GetBacklightFlags", 0x1983, 0,
     [](Feature& f) {
         bool a = true, b = true, c = true, d = true;
         Outputs before(a, b, c, d);
         const bool ok = as<Backlight1983>(f).GetBacklightFlags(&a, &b, &c, &d);
         return Outcome{ok, before, Outputs(a, b, c, d)};
     }},
    {"GetBacklightSettings", 0x1983, 1,
     [](Feature& f) {
         u16 v = 7;
         bool a = true, b = true, c = true, d = true;
         Outputs before(v, a, b, c, d);
         const bool ok = as<Backlight1983>(f).GetBacklightSettings(&v, &a, &b, &c, &d);
         return Outcome{ok, before, Outputs(v, a, b, c, d)};
     }},
    {"SetBacklightSettings", 0x1983, 2,
     [](Feature& f) {
         return Outcome{
             as<Backlight1983>(f).SetBacklightSettings(1, true, true, true, true), {}, {}};
     }},
    {"GetBacklightInfo", 0x1983, 3,
     [](Feature& f) {
         u8 a = 7, b = 7, c = 7;
         Outputs before(a, b, c);
         const bool ok = as<Backlight1983>(f).GetBacklightInfo(&a, &b, &c);
         return Outcome{ok, before, Outputs(a, b, c)};
     }},
};
INSTANTIATE_TEST_SUITE_P(Backlight, SharedBehaviourTest, ::testing::ValuesIn(kBacklightRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
