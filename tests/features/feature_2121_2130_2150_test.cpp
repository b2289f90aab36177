#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_2121_hires_wheel.h"
#include "features/feature_2130_ratchet_wheel.h"
#include "features/feature_2150_thumbwheel.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using HiRes = IFeature2121HiResWheel;
using Ratchet = IFeature2130RatchetWheel;
using Thumb = IFeature2150Thumbwheel;
using Texts = std::vector<std::string>;

class WheelsTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

TEST_F(WheelsTest, Codecs) {
    const CodecRow rows[] = {
        // Missing bytes 2 and 3 read as 0.
        {"2121 GetWheelCapabilities",
         0x2121,
         0,
         {0x08, 0x1F},
         {},
         [](Feature& f, bool& ok) {
             u32 v0 = 7, v2 = 7, v3 = 7;
             bool b[5] = {false, false, false, false, false};
             ok = as<HiRes>(f).GetWheelCapabilities(&v0, &b[0], &b[1], &b[2], &b[3], &b[4], &v2,
                                                    &v3);
             return Outputs(v0, b[0], b[1], b[2], b[3], b[4], v2, v3);
         },
         Outputs(8, true, true, true, true, true, 0, 0),
         true},
        {"2121 GetWheelCapabilities every byte",
         0x2121,
         0,
         {0xFF, 0xEA, 0x12, 0x34},
         {},
         [](Feature& f, bool& ok) {
             u32 v0 = 7, v2 = 7, v3 = 7;
             bool b[5] = {true, true, true, true, true};
             ok = as<HiRes>(f).GetWheelCapabilities(&v0, &b[0], &b[1], &b[2], &b[3], &b[4], &v2,
                                                    &v3);
             return Outputs(v0, b[0], b[1], b[2], b[3], b[4], v2, v3);
         },
         Outputs(255, false, true, false, true, false, 0x12, 0x34),
         true},
        {"2121 GetWheelCapabilities without outputs",
         0x2121,
         0,
         {0x08, 0x1F},
         {},
         [](Feature& f, bool& ok) {
             ok = as<HiRes>(f).GetWheelCapabilities(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
             return Outputs();
         },
         Outputs(),
         true},
        {"2121 GetWheelSettings short form",
         0x2121,
         1,
         {0x0F, 0x10, 0x20},
         {},
         [](Feature& f, bool& ok) {
             bool a = false, b = false;
             u32 v1 = 7, v2 = 7;
             ok = as<HiRes>(f).GetWheelSettings(&a, &b, &v1, &v2);
             return Outputs(a, b, v1, v2);
         },
         Outputs(true, true, 16, 32)},
        {"2121 GetWheelSettings",
         0x2121,
         1,
         {0x0D, 0x01, 0x02},
         {},
         [](Feature& f, bool& ok) {
             bool a = false, b = true, c = false, d = false;
             u32 v1 = 7, v2 = 7;
             ok = as<HiRes>(f).GetWheelSettings(&a, &b, &c, &v1, &v2, &d);
             return Outputs(a, b, c, v1, v2, d);
         },
         Outputs(true, false, true, 1, 2, true)},
        // Bits 4-7 are no flags.
        {"2121 GetWheelSettings high bits",
         0x2121,
         1,
         {0xF0, 0xFF, 0x00},
         {},
         [](Feature& f, bool& ok) {
             bool a = true, b = true, c = true, d = true;
             u32 v1 = 7, v2 = 7;
             ok = as<HiRes>(f).GetWheelSettings(&a, &b, &c, &v1, &v2, &d);
             return Outputs(a, b, c, v1, v2, d);
         },
         Outputs(false, false, false, 255, 0, false)},
        {"2121 SetWheelSettings short form",
         0x2121,
         2,
         {0x03, 0x04, 0x02},
         {0x03, 0x04, 0x02},
         [](Feature& f, bool& ok) {
             bool a = false, b = false;
             u32 v1 = 7, v2 = 7;
             ok = as<HiRes>(f).SetWheelSettings(true, true, 0x0104, 2, &a, &b, &v1, &v2);
             return Outputs(a, b, v1, v2);
         },
         Outputs(true, true, 4, 2)},
        {"2121 SetWheelSettings",
         0x2121,
         2,
         {0x01, 0x07, 0x08},
         {0x0E, 0x05, 0x06},
         [](Feature& f, bool& ok) {
             bool a = false, b = true, c = true, d = true;
             u32 v1 = 0, v2 = 0;
             ok = as<HiRes>(f).SetWheelSettings(false, true, true, 5, 6, true, &a, &b, &c, &v1, &v2,
                                                &d);
             return Outputs(a, b, c, v1, v2, d);
         },
         Outputs(true, false, false, 7, 8, false)},
        {"2121 GetRatchetSwitchState",
         0x2121,
         3,
         {0x03},
         {},
         [](Feature& f, bool& ok) {
             bool state = false;
             ok = as<HiRes>(f).GetRatchetSwitchState(&state);
             return Outputs(state);
         },
         Outputs(true)},
        {"2121 GetRatchetSwitchState off",
         0x2121,
         3,
         {0x02},
         {},
         [](Feature& f, bool& ok) {
             bool state = true;
             ok = as<HiRes>(f).GetRatchetSwitchState(&state);
             return Outputs(state);
         },
         Outputs(false)},
        {"2130 GetMode",
         0x2130,
         0,
         {0x01, 0x00, 0x00},
         {},
         [](Feature& f, bool& ok) {
             u16 mode = 7;
             ok = as<Ratchet>(f).GetMode(&mode);
             return Outputs(mode);
         },
         Outputs(1)},
        {"2130 GetMode unsigned",
         0x2130,
         0,
         {0xFF},
         {},
         [](Feature& f, bool& ok) {
             u16 mode = 7;
             ok = as<Ratchet>(f).GetMode(&mode);
             return Outputs(mode);
         },
         Outputs(255)},
        {"2130 GetMode without output",
         0x2130,
         0,
         {0x01},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Ratchet>(f).GetMode(nullptr);
             return Outputs();
         },
         Outputs()},
        {"2130 SetMode",
         0x2130,
         1,
         {},
         {0x02},
         [](Feature& f, bool& ok) {
             ok = as<Ratchet>(f).SetMode(2);
             return Outputs();
         },
         Outputs()},
        {"2150 GetInfo",
         0x2150,
         0,
         {0x00, 0x10, 0x00, 0x20, 0x01, 0x0A, 0x00, 0x30},
         {},
         [](Feature& f, bool& ok) {
             u16 a = 7, b = 7, g = 7;
             bool c = false, d[4] = {true, false, true, false};
             ok = as<Thumb>(f).GetInfo(&a, &b, &c, &d[0], &d[1], &d[2], &d[3], &g);
             return Outputs(a, b, c, d[0], d[1], d[2], d[3], g);
         },
         Outputs(16, 32, true, false, true, false, true, 48)},
        {"2150 GetInfo every bit",
         0x2150,
         0,
         {0xFF, 0xFE, 0x80, 0x01, 0xFE, 0xF5, 0x12, 0x34},
         {},
         [](Feature& f, bool& ok) {
             u16 a = 7, b = 7, g = 7;
             bool c = true, d[4] = {false, true, false, true};
             ok = as<Thumb>(f).GetInfo(&a, &b, &c, &d[0], &d[1], &d[2], &d[3], &g);
             return Outputs(a, b, c, d[0], d[1], d[2], d[3], g);
         },
         Outputs(0xFFFE, 0x8001, false, true, false, true, false, 0x1234)},
        {"2150 GetReporting",
         0x2150,
         1,
         {0x01, 0x05},
         {},
         [](Feature& f, bool& ok) {
             u8 mode = 7;
             bool a = false, b = true, c = false;
             ok = as<Thumb>(f).GetReporting(&mode, &a, &b, &c);
             return Outputs(mode, a, b, c);
         },
         Outputs(1, true, false, true)},
        // Without the mode asked for, its byte is not examined.
        {"2150 GetReporting without mode",
         0x2150,
         1,
         {0x02, 0x05},
         {},
         [](Feature& f, bool& ok) {
             bool a = false, b = true, c = false;
             ok = as<Thumb>(f).GetReporting(nullptr, &a, &b, &c);
             return Outputs(a, b, c);
         },
         Outputs(true, false, true)},
        {"2150 SetReporting",
         0x2150,
         2,
         {},
         {0x01, 0x01},
         [](Feature& f, bool& ok) {
             ok = as<Thumb>(f).SetReporting(1, 0x01);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

TEST_F(WheelsTest, ThumbwheelModeOtherThanZeroOrOneIsRefused) {
    auto f = served<Thumb>(0x2150);
    responder->payload(index, 1, {0x02, 0x05});
    u8 mode = 7;
    bool a = false, b = true, c = false;
    EXPECT_FALSE(f->GetReporting(&mode, &a, &b, &c));
    EXPECT_NE(get_last_error().code, ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(Outputs(mode, a, b, c), Outputs(7, false, true, false));
}

// A device with long input reports: the analytics record is the whole
// payload, and an unawaited reply of another length is no analytics event.
TEST_F(WheelsTest, AnalyticsOfLongReports) {
    SimHardwareDevice::Options options;
    options.input_report_length = 64;
    make(options);
    auto f = served<HiRes>(0x2121);
    Bytes record(20);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<Byte>(0xC0 + i);
    responder->payload(index, 4, record);
    Bytes data{0x01};
    ASSERT_TRUE(f->GetAnalyticsData(&data));
    EXPECT_EQ(data, record);
    EXPECT_TRUE(f->GetAnalyticsData(nullptr));

    struct Analytics : EventLog<IIFeature2121HiResWheel::Report> {
        void onGetAnalyticsData(u32 software_id, const std::vector<Byte>& d) override {
            add(Outputs(software_id, d));
        }
    } events;
    events.listen(f);
    responder->unexpected(index, 4, 9, Bytes(17, 0x55));
    responder->unexpected(index, 4, 11, Bytes(record.begin(), record.begin() + 16));
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (Texts{Outputs(11, Bytes(record.begin(), record.begin() + 16)).text()}));
    EXPECT_EQ(events.jobs(), (Texts{"Feature2121HiResWheel::Report::onGetAnalyticsData"}));
}

struct WheelEvents : EventLog<IIFeature2121HiResWheel::Report> {
    void onGetAnalyticsData(u32 software_id, const std::vector<Byte>& d) override {
        add(Outputs("analytics", software_id, d));
    }
    void onWheelMovement(bool high, u32 low, int first, int second) override {
        add(Outputs(high, low, first, second));
    }
};
struct RatchetSwitchEvents : EventLog<IIFeature2121HiResWheel::RatchetSwitch> {
    void onRatchetSwitch(bool state) override { add(Outputs(state)); }
};
struct RatchetEvents : EventLog<IIFeature2130RatchetWheel::Report> {
    void onWheelMovement(int movement, int second) override { add(Outputs(movement, second)); }
    void onModeChanged(unsigned int software_id, u16 mode) override {
        add(Outputs("mode", software_id, mode));
    }
};
struct ThumbEvents : EventLog<IIFeature2150Thumbwheel::Event> {
    void OnThumbwheelEvent(u16 a, u32 b, u8 c, bool d, bool e, bool g) override {
        add(Outputs(a, b, c, d, e, g));
    }
    void OnThumbwheelReportingChanged(unsigned int software_id, u8 mode, u8 bit0) override {
        add(Outputs("reporting", software_id, mode, bit0));
    }
};

TEST_F(WheelsTest, Events) {
    const EventRow rows[] = {
        {"2121 movement",
         0x2121,
         listen_as<WheelEvents, HiRes>(),
         {{1, {0x15, 0xFF, 0xFE, 0x00, 0x05}},
          {0, {0x15, 0xFF, 0xFE, 0x00, 0x05}},
          {0, {0xEA, 0x80, 0x00, 0x7F, 0xFF}},
          {4, Bytes(16, 0x01)}},
         {Outputs(true, 5, -2, 5).text(), Outputs(false, 10, -32768, 32767).text()},
         "Feature2121HiResWheel::Report::onWheelMovement"},
        {"2121 ratchet switch",
         0x2121,
         listen_as<RatchetSwitchEvents, HiRes>(),
         {{0, {0x01}}, {1, {0x02}}, {1, {0xFF}}},
         {Outputs(false).text(), Outputs(true).text()},
         "Feature2121HiResWheel::RatchetSwitch::onRatchetSwitch"},
        {"2130 movement",
         0x2130,
         listen_as<RatchetEvents, Ratchet>(),
         {{1, {0x01, 0x01}}, {0, {0xFF, 0x02}}, {0, {0x80, 0x7F}}, {0, {0x05}}},
         {Outputs(-1, 2).text(), Outputs(-128, 127).text(), Outputs(5, 0).text()},
         "Feature2130RatchetWheel::Report::onWheelMovement"},
        {"2150 wheel",
         0x2150,
         listen_as<ThumbEvents, Thumb>(),
         {{1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x0F}},
          {0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x0F}},
          {0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF1}}},
         {Outputs(0x0102, 0x0304, 5, true, true, true).text(),
          Outputs(0xFFFF, 0xFFFF, 0xFF, false, false, false).text()},
         "Feature2150Thumbwheel::Event::OnThumbwheelEvent"},
    };
    for (const EventRow& row : rows)
        check(row);
}

struct WheelSettingChanges : EventLog<IIFeature2121HiResWheel::SettingChange> {
    void onSettingChange(u32 software_id, bool a, bool b, bool c, u32 v1, u32 v2, bool d) override {
        add(Outputs(software_id, a, b, c, v1, v2, d));
    }
};

// Replies nobody awaited: setting changes and mode changes with the reply's
// software id; other functions are none.
TEST_F(WheelsTest, ChangesFromUnawaitedReplies) {
    {
        auto f = served<HiRes>(0x2121);
        WheelSettingChanges changes;
        changes.listen(f);
        responder->unexpected(index, 1, 7, {0x0D, 0x01, 0x02});
        responder->unexpected(index, 2, 7, {0x0D, 0x01, 0x02});
        responder->unexpected(index, 2, 15, {0xF2, 0xFF, 0x80});
        ASSERT_TRUE(changes.wait_for(2));
        ASSERT_TRUE(sim->settle());
        EXPECT_EQ(changes.texts(),
                  (Texts{Outputs(7, true, false, true, 1, 2, true).text(),
                         Outputs(15, false, true, false, 255, 128, false).text()}));
        EXPECT_EQ(changes.jobs(),
                  Texts(2, "Feature2121HiResWheel::SettingChange::onSettingChange"));
        TearDown();
    }
    auto f = served<Ratchet>(0x2130);
    RatchetEvents events;
    events.listen(f);
    responder->unexpected(index, 0, 3, {0x02});
    responder->unexpected(index, 1, 3, {0x02});
    responder->unexpected(index, 1, 12, {0xFF});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (Texts{Outputs("mode", 3, 2).text(), Outputs("mode", 12, 255).text()}));
    EXPECT_EQ(events.jobs(), Texts(2, "Feature2130RatchetWheel::Report::onModeChanged"));
}

// An unawaited reporting-write reply makes the feature read the reporting
// again, off the routing thread, and announce what it read.
TEST_F(WheelsTest, ThumbwheelReportingIsReadAgain) {
    auto f = served<Thumb>(0x2150);
    ThumbEvents events;
    events.listen(f);
    responder->payload(index, 1, {0x01, 0x01});
    responder->unexpected(index, 1, 5, {0x00, 0x00});
    responder->unexpected(index, 2, 5, {0x00, 0x07});
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.texts(), (Texts{Outputs("reporting", 5, 1, 1).text()}));
    EXPECT_EQ(events.jobs(), (Texts{"Feature2150Thumbwheel::Event::OnThumbwheelReportingChanged"}));
    EXPECT_EQ(responder->requests(index, 1), (std::vector<Bytes>{request(1)}));

    // A read that fails, or finds a mode it refuses, announces nothing.
    responder->payload(index, 1, {0x02, 0x01});
    responder->unexpected(index, 2, 6, {});
    ASSERT_TRUE(eventually([&] { return responder->count(index, 1) == 2; }));
    responder->error(index, 1, Kxp20Error::HwError);
    responder->unexpected(index, 2, 7, {});
    ASSERT_TRUE(eventually([&] { return responder->answered(index, 1) == 3; }));
    responder->payload(index, 1, {0x00, 0x00});
    responder->unexpected(index, 2, 8, {});
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.texts(),
              (Texts{Outputs("reporting", 5, 1, 1).text(), Outputs("reporting", 8, 0, 0).text()}));
}

// ---- shared failure behaviour ----

const SharedRow kWheelsRows[] = {
    {"GetWheelCapabilities", 0x2121, 0,
     [](Feature& f) {
         u32 v0 = 7, v2 = 7, v3 = 7;
         bool b = true;
         Outputs before(v0, b, v2, v3);
         const bool ok = as<HiRes>(f).GetWheelCapabilities(&v0, &b, &b, &b, &b, &b, &v2, &v3);
         return Outcome{ok, before, Outputs(v0, b, v2, v3)};
     }},
    {"GetWheelSettings", 0x2121, 1,
     [](Feature& f) {
         bool a = true, b = true, c = true, d = true;
         u32 v1 = 7, v2 = 7;
         Outputs before(a, b, c, v1, v2, d);
         const bool ok = as<HiRes>(f).GetWheelSettings(&a, &b, &c, &v1, &v2, &d);
         return Outcome{ok, before, Outputs(a, b, c, v1, v2, d)};
     }},
    {"SetWheelSettings", 0x2121, 2,
     [](Feature& f) {
         bool a = true, b = true;
         u32 v1 = 7, v2 = 7;
         Outputs before(a, b, v1, v2);
         const bool ok = as<HiRes>(f).SetWheelSettings(false, false, 1, 2, &a, &b, &v1, &v2);
         return Outcome{ok, before, Outputs(a, b, v1, v2)};
     }},
    {"GetRatchetSwitchState", 0x2121, 3,
     [](Feature& f) {
         bool state = true;
         Outputs before(state);
         const bool ok = as<HiRes>(f).GetRatchetSwitchState(&state);
         return Outcome{ok, before, Outputs(state)};
     }},
    {"GetAnalyticsData", 0x2121, 4,
     [](Feature& f) {
         Bytes data{1, 2};
         Outputs before(data);
         const bool ok = as<HiRes>(f).GetAnalyticsData(&data);
         return Outcome{ok, before, Outputs(data)};
     }},
    {"GetMode 2130", 0x2130, 0,
     [](Feature& f) {
         u16 mode = 7;
         Outputs before(mode);
         const bool ok = as<Ratchet>(f).GetMode(&mode);
         return Outcome{ok, before, Outputs(mode)};
     }},
    {"SetMode 2130", 0x2130, 1,
     [](Feature& f) {
         return Outcome{as<Ratchet>(f).SetMode(1), {}, {}};
     }},
    {"GetInfo 2150", 0x2150, 0,
     [](Feature& f) {
         u16 a = 7, b = 7, g = 7;
         bool c = true;
         Outputs before(a, b, c, g);
         const bool ok = as<Thumb>(f).GetInfo(&a, &b, &c, &c, &c, &c, &c, &g);
         return Outcome{ok, before, Outputs(a, b, c, g)};
     }},
    {"GetReporting 2150", 0x2150, 1,
     [](Feature& f) {
         u8 mode = 7;
         bool a = true;
         Outputs before(mode, a);
         const bool ok = as<Thumb>(f).GetReporting(&mode, &a, &a, &a);
         return Outcome{ok, before, Outputs(mode, a)};
     }},
    {"SetReporting 2150", 0x2150, 2,
     [](Feature& f) {
         return Outcome{as<Thumb>(f).SetReporting(1, 1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Wheels, SharedBehaviourTest, ::testing::ValuesIn(kWheelsRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
