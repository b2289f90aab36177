#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_1000_battery_level_status.h"
#include "features/feature_1001_battery_voltage.h"
#include "features/feature_1004_unified_battery.h"
#include "features/feature_1010_charging_control.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using LevelStatus = IFeature1000BatteryUnifiedLevelStatus;
using Voltage = IFeature1001BatteryVoltage;
using Info = IIFeature1001BatteryVoltage::BatteryInfo;
using Unified = IFeature1004UnifiedBattery;
using Level = IIFeature1004UnifiedBattery::BatteryLevel;
using Charging = IIFeature1004UnifiedBattery::ChargingStatus;
using Power = IIFeature1004UnifiedBattery::ExternalPowerStatus;
using ChargingControl = IFeature1010ChargingControl;

using BatteryTest = ResponderFeatureTest;

// ---- 0x1000 ----

TEST_F(BatteryTest, LevelStatusReplies) {
    auto f = served<LevelStatus>(0x1000);
    struct Case {
        Bytes payload;
        short level, next, status;
    };
    const Case cases[] = {{{0x64, 0x32, 0x02}, 100, 50, 2}, {{0xFF, 0x80, 0x00}, 255, 128, 0}};
    for (const Case& c : cases) {
        responder->payload(index, 0, c.payload);
        short level = -9, next = -9, status = -9;
        ASSERT_TRUE(f->GetBatteryLevelStatus(&level, &next, &status));
        EXPECT_EQ(Outputs(level, next, status), Outputs(c.level, c.next, c.status));
    }
    EXPECT_TRUE(f->GetBatteryLevelStatus(nullptr, nullptr, nullptr));
    EXPECT_EQ(responder->requests(index, 0).back(), request(0));
    EXPECT_EQ(responder->count(index, 0), 3u);
}

TEST_F(BatteryTest, CapabilityIsReadOnceThenFromTheResponseCache) {
    auto f = served<LevelStatus>(0x1000);
    responder->payload(index, 1, {0x07, 0x01, 0x0E, 0x10, 0x05});
    for (int i = 0; i < 2; ++i) {
        u16 first = 0, second = 0;
        u32 third = 0, fourth = 0;
        ASSERT_TRUE(f->GetBatteryCapability(&first, &second, &third, &fourth));
        EXPECT_EQ(Outputs(first, second, third, fourth), Outputs(7, 1, 3600, 5));
    }
    EXPECT_EQ(responder->count(index, 1), 1u);
    EXPECT_EQ(responder->requests(index, 1).front(), request(1));
}

struct LevelEvents : EventLog<IIFeature1000BatteryUnifiedLevelStatus::Report> {
    void onBatteryLevelStatus(short level, short next, short status) override {
        add(Outputs(level, next, status));
    }
};

TEST_F(BatteryTest, LevelStatusEventOfEveryFunction) {
    auto f = served<LevelStatus>(0x1000);
    LevelEvents events;
    events.listen(f);
    responder->event(index, 0, {0x0A, 0x05, 0x01});
    responder->event(index, 9, {0xFF, 0x00, 0x7F});
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(10, 5, 1).text(), Outputs(255, 0, 127).text()}));
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>(
                  2, "Feature1000BatteryUnifiedLeveStatus::Report::onBatteryLevelStatus"));
}

// ---- 0x1001 ----

TEST_F(BatteryTest, BatteryInfoReplyLeavesFromEvent) {
    auto f = served<Voltage>(0x1001);
    struct Case {
        Bytes payload;
        u32 voltage;
        bool bit7, bit4, bit3;
        u32 code;
    };
    const Case cases[] = {
        {{0x0F, 0xA0, 0x9D}, 4000, true, true, true, 5},
        {{0x0E, 0x74, 0x00}, 3700, false, false, false, 0},
        // Bits 5 and 6 are not kept.
        {{0xFF, 0xFF, 0x67}, 0xFFFF, false, false, false, 7},
    };
    for (const Case& c : cases) {
        for (bool from_event : {false, true}) {
            responder->payload(index, 0, c.payload);
            Info info;
            info.from_event = from_event;
            ASSERT_TRUE(f->GetBatteryInfo(info));
            EXPECT_EQ(Outputs(info.from_event, info.voltage, info.status_bit7, info.status_bit4,
                              info.status_bit3, info.status_code),
                      Outputs(from_event, c.voltage, c.bit7, c.bit4, c.bit3, c.code));
        }
    }
}

TEST_F(BatteryTest, TriggerTakesAnyReply) {
    auto f = served<Voltage>(0x1001);
    for (const Bytes& payload : {Bytes{}, Bytes{0xFF, 0x01}}) {
        responder->payload(index, 1, payload);
        EXPECT_TRUE(f->Trigger());
    }
    EXPECT_EQ(responder->requests(index, 1).back(), request(1));
}

struct InfoEvents : EventLog<IIFeature1001BatteryVoltage::Report> {
    void OnBatteryInfoChange(const Info& i) override {
        add(Outputs(i.from_event, i.voltage, i.status_bit7, i.status_bit4, i.status_bit3,
                    i.status_code));
    }
};

TEST_F(BatteryTest, BatteryInfoEventOfFunctionZeroOnly) {
    auto f = served<Voltage>(0x1001);
    InfoEvents events;
    events.listen(f);
    responder->event(index, 1, {0x0F, 0xA0, 0x9D});
    responder->event(index, 0, {0x0E, 0x74, 0x00});
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(true, 3700, false, false, false, 0).text()}));
    EXPECT_EQ(events.jobs(), (std::vector<std::string>{
                                 "IFeature1001BatteryVoltage::Report::OnBatteryInfoChange"}));
}

// ---- 0x1004 ----

TEST_F(BatteryTest, StatusReplyLevelBits) {
    auto f = served<Unified>(0x1004);
    struct Case {
        Byte level_byte;
        Level expected; // Good as preset: the level is left as it was
    };
    const Case cases[] = {
        {0x01, Level::Critical}, {0x0F, Level::Critical}, {0x06, Level::Low},  {0x02, Level::Low},
        {0x04, Level::Good},     {0x08, Level::Full},     {0x00, Level::Good}, {0xF0, Level::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.level_byte);
        responder->payload(index, 1, {0x33, c.level_byte, 0xFA, 0x09});
        unsigned int charge = 0;
        Level level = Level::Good;
        Charging charging{};
        Power power{};
        ASSERT_TRUE(f->GetStatus(&charge, &level, &charging, &power));
        EXPECT_EQ(Outputs(charge, level, charging, power), Outputs(0x33, c.expected, 250, 9));
    }
    EXPECT_TRUE(f->GetStatus(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1));
}

struct BatteryStatusEvents : EventLog<IIFeature1004UnifiedBattery::BatteryStatus> {
    void onBatteryStatus(unsigned int charge, Level level, Charging charging,
                         Power power) override {
        add(Outputs(charge, level, charging, power));
    }
};

// The reply keeps the caller's level when no level bit is set and passes the
// status bytes whole; the event says Full then and keeps three bits of each.
TEST_F(BatteryTest, ReplyAndEventDecodeTheLevelDifferently) {
    auto f = served<Unified>(0x1004);
    responder->payload(index, 1, {0x50, 0x00, 0xFA, 0x09});
    unsigned int charge = 0;
    Level level = Level::Low;
    Charging charging{};
    Power power{};
    ASSERT_TRUE(f->GetStatus(&charge, &level, &charging, &power));
    EXPECT_EQ(Outputs(charge, level, charging, power), Outputs(0x50, Level::Low, 250, 9));

    BatteryStatusEvents events;
    events.listen(f);
    responder->event(index, 1, {0x50, 0x01, 0xFA, 0x09});
    responder->event(index, 0, {0x50, 0x00, 0xFA, 0x09});
    responder->event(index, 0, {0x07, 0x06, 0x01, 0x02});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), (std::vector<std::string>{Outputs(0x50, Level::Full, 2, 1).text(),
                                                        Outputs(7, Level::Low, 1, 2).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(
                                 2, "IFeature1004UnifiedBattery::BatteryStatus::onBatteryStatus"));
}

TEST_F(BatteryTest, InfoAndTrigger) {
    auto f = served<Unified>(0x1004);
    responder->payload(index, 0, {0xA1, 0xB2});
    u8 first = 0, second = 0;
    ASSERT_TRUE(f->GetInfo(&first, &second));
    EXPECT_EQ(Outputs(first, second), Outputs(0xA1, 0xB2));
    EXPECT_TRUE(f->GetInfo(nullptr, &second));
    responder->payload(index, 2, {0xEE});
    EXPECT_TRUE(f->Trigger());
    EXPECT_EQ(responder->requests(index, 2), (std::vector<Bytes>{request(2)}));
}

TEST(UnifiedBatteryText, LevelNames) {
    EXPECT_EQ(to_string(Level::Critical), "Critical");
    EXPECT_EQ(to_string(Level::Low), "Low");
    EXPECT_EQ(to_string(Level::Good), "Good");
    EXPECT_EQ(to_string(Level::Full), "Full");
    EXPECT_EQ(to_string(static_cast<Level>(4)), "Unknown");
    EXPECT_EQ(to_string(static_cast<Level>(0xFFFFFFFF)), "Unknown");
}

// ---- 0x1010 ----

TEST_F(BatteryTest, ChargingControlIsSentAtOnce) {
    auto f = served<ChargingControl>(0x1010);
    device->script_configuration = true;
    responder->payload(index, 1, {0xFF, 0xFF});
    EXPECT_TRUE(f->SetChargingControl(0x5A));
    EXPECT_EQ(responder->requests(index, 1), (std::vector<Bytes>{request(1, {0x5A})}));
    EXPECT_EQ(device->set_configured_calls.load(), 0);

    responder->payload(index, 0, {0x03, 0x99});
    u8 value = 0;
    ASSERT_TRUE(f->GetChargingControl(&value));
    EXPECT_EQ(value, 0x03);
    // The output is required: nothing is sent without it.
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(f->GetChargingControl(nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(responder->count(index, 0), 1u);
}

// ---- shared failure behaviour ----

const SharedRow kBatteryRows[] = {
    {"GetBatteryLevelStatus", 0x1000, 0,
     [](Feature& f) {
         short a = 7, b = 7, c = 7;
         Outputs before(a, b, c);
         const bool ok = as<LevelStatus>(f).GetBatteryLevelStatus(&a, &b, &c);
         return Outcome{ok, before, Outputs(a, b, c)};
     }},
    {"GetBatteryCapability", 0x1000, 1,
     [](Feature& f) {
         u16 a = 7, b = 7;
         u32 c = 7, d = 7;
         Outputs before(a, b, c, d);
         const bool ok = as<LevelStatus>(f).GetBatteryCapability(&a, &b, &c, &d);
         return Outcome{ok, before, Outputs(a, b, c, d)};
     }},
    {"GetBatteryInfo", 0x1001, 0,
     [](Feature& f) {
         Info i;
         i.voltage = 7;
         i.status_code = 7;
         Outputs before(i.from_event, i.voltage, i.status_bit7, i.status_code);
         const bool ok = as<Voltage>(f).GetBatteryInfo(i);
         return Outcome{ok, before, Outputs(i.from_event, i.voltage, i.status_bit7, i.status_code)};
     }},
    {"Trigger", 0x1001, 1,
     [](Feature& f) {
         return Outcome{as<Voltage>(f).Trigger(), {}, {}};
     }},
    {"GetInfo", 0x1004, 0,
     [](Feature& f) {
         u8 a = 7, b = 7;
         Outputs before(a, b);
         const bool ok = as<Unified>(f).GetInfo(&a, &b);
         return Outcome{ok, before, Outputs(a, b)};
     }},
    {"GetStatus", 0x1004, 1,
     [](Feature& f) {
         unsigned int charge = 7;
         Level level = Level::Good;
         Charging charging{7};
         Power power{7};
         Outputs before(charge, level, charging, power);
         const bool ok = as<Unified>(f).GetStatus(&charge, &level, &charging, &power);
         return Outcome{ok, before, Outputs(charge, level, charging, power)};
     }},
    {"Trigger", 0x1004, 2,
     [](Feature& f) {
         return Outcome{as<Unified>(f).Trigger(), {}, {}};
     }},
    {"GetChargingControl", 0x1010, 0,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<ChargingControl>(f).GetChargingControl(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetChargingControl", 0x1010, 1,
     [](Feature& f) {
         return Outcome{as<ChargingControl>(f).SetChargingControl(1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Battery, SharedBehaviourTest, ::testing::ValuesIn(kBatteryRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
