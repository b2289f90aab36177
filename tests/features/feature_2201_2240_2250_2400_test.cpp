#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_1b00_1b03_special_keys.h"
#include "features/feature_1b04_special_keys.h"
#include "features/feature_1bc0_report_hid_usages.h"
#include "features/feature_1f20_adc_measurement.h"
#include "features/feature_2121_hires_wheel.h"
#include "features/feature_2130_ratchet_wheel.h"
#include "features/feature_2150_thumbwheel.h"
#include "features/feature_2201_adjustable_dpi.h"
#include "features/feature_2240_surface_tuning.h"
#include "features/feature_2250_activity_tracking.h"
#include "features/feature_2400_hybrid_tracking.h"
#include "features/root_version_answers.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Dpi = IFeature2201AdjustableDPI;
using Surface = IFeature2240SurfaceTuning;
using Activity = IFeature2250ActivityTracking;
using Hybrid = IFeature2400HybridTracking;
using Speed = HybridReporting::SpeedInfo;
using Texts = std::vector<std::string>;
using Dpis = std::vector<u16>;

class TrackingTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

TEST_F(TrackingTest, Codecs) {
    const CodecRow rows[] = {
        {"2201 GetSensorCount",
         0x2201,
         0,
         {0x03},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7;
             ok = as<Dpi>(f).GetSensorCount(&count);
             return Outputs(count);
         },
         Outputs(3),
         true},
        {"2201 GetSensorDpiList",
         0x2201,
         1,
         {0x00, 0x01, 0x90, 0x03, 0x20, 0x00, 0x00, 0x07, 0xD0},
         {0x00},
         [](Feature& f, bool& ok) {
             Dpis dpis{1};
             u32 step = 7;
             ok = as<Dpi>(f).GetSensorDpiList(dpis, &step, 0);
             return Outputs(dpis, step);
         },
         Outputs(Dpis{400, 800}, 0),
         true},
        {"2201 GetSensorDpiList with step",
         0x2201,
         1,
         {0x02, 0x00, 0xC8, 0xE0, 0x32, 0x3E, 0x80, 0x00, 0x00},
         {0x02},
         [](Feature& f, bool& ok) {
             Dpis dpis;
             u32 step = 7;
             ok = as<Dpi>(f).GetSensorDpiList(dpis, &step, 2);
             return Outputs(dpis, step);
         },
         Outputs(Dpis{200, 16000}, 50),
         true},
        // High bytes above 0xE0 are values; a later step wins.
        {"2201 GetSensorDpiList high bytes",
         0x2201,
         1,
         {0x01, 0xE0, 0x05, 0xE1, 0x00, 0xFF, 0xFF, 0xE0, 0x0A},
         {0x01},
         [](Feature& f, bool& ok) {
             Dpis dpis;
             u32 step = 7;
             ok = as<Dpi>(f).GetSensorDpiList(dpis, &step, 1);
             return Outputs(dpis, step);
         },
         Outputs(Dpis{0xE100, 0xFFFF}, 10),
         true},
        // Seven values and no terminator: the last single byte is no entry.
        {"2201 GetSensorDpiList full",
         0x2201,
         1,
         {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
          0x99},
         {0x00},
         [](Feature& f, bool& ok) {
             Dpis dpis;
             u32 step = 7;
             ok = as<Dpi>(f).GetSensorDpiList(dpis, &step, 0);
             return Outputs(dpis, step);
         },
         Outputs(Dpis{0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700}, 0),
         true},
        // Byte 0 is not compared with the sensor.
        {"2201 GetSensorDpi",
         0x2201,
         2,
         {0x05, 0x06, 0x40, 0x0C, 0x80},
         {0x01},
         [](Feature& f, bool& ok) {
             u16 dpi = 7;
             ok = as<Dpi>(f).GetSensorDpi(&dpi, 1);
             return Outputs(dpi);
         },
         Outputs(1600)},
        {"2201 GetDefaultSensorDpi",
         0x2201,
         2,
         {0x01, 0x06, 0x40, 0x0C, 0x80},
         {0x01},
         [](Feature& f, bool& ok) {
             u16 dpi = 7;
             ok = as<Dpi>(f).GetDefaultSensorDpi(&dpi, 1);
             return Outputs(dpi);
         },
         Outputs(3200),
         true},
        {"2240 GetInfo",
         0x2240,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {},
         [](Feature& f, bool& ok) {
             std::array<Byte, 9> info{};
             ok = as<Surface>(f).GetInfo(&info);
             return Outputs(info);
         },
         Outputs(std::array<Byte, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"2240 SetParameters",
         0x2240,
         1,
         {},
         {0x05, 0x06, 0x07, 0x01},
         [](Feature& f, bool& ok) {
             const std::array<Byte, 3> params{0x05, 0x06, 0x07};
             ok = as<Surface>(f).SetParameters(&params);
             return Outputs();
         },
         Outputs()},
        {"2240 SendCommand2", 0x2240, 2, {}, {},
         [](Feature& f, bool& ok) {
             ok = as<Surface>(f).SendCommand2();
             return Outputs();
         },
         Outputs()},
        {"2240 SendCommand3", 0x2240, 3, {}, {},
         [](Feature& f, bool& ok) {
             ok = as<Surface>(f).SendCommand3();
             return Outputs();
         },
         Outputs()},
        {"2240 SendCommand4", 0x2240, 4, {0xFF}, {},
         [](Feature& f, bool& ok) {
             ok = as<Surface>(f).SendCommand4();
             return Outputs();
         },
         Outputs()},
        {"2240 SendCommand5", 0x2240, 5, {}, {},
         [](Feature& f, bool& ok) {
             ok = as<Surface>(f).SendCommand5();
             return Outputs();
         },
         Outputs()},
        {"2240 SendCommand6", 0x2240, 6, {}, {},
         [](Feature& f, bool& ok) {
             ok = as<Surface>(f).SendCommand6();
             return Outputs();
         },
         Outputs()},
        {"2250 GetMode",
         0x2250,
         0,
         {0x01},
         {},
         [](Feature& f, bool& ok) {
             bool enabled = false, flag = true;
             ok = as<Activity>(f).GetMode(enabled, &flag);
             return Outputs(enabled, flag);
         },
         Outputs(true, false)},
        {"2250 GetMode flag",
         0x2250,
         0,
         {0x00, 0x03},
         {},
         [](Feature& f, bool& ok) {
             bool enabled = true, flag = false;
             ok = as<Activity>(f).GetMode(enabled, &flag);
             return Outputs(enabled, flag);
         },
         Outputs(false, true)},
        {"2250 GetMode any non-zero byte",
         0x2250,
         0,
         {0x02, 0xFE},
         {},
         [](Feature& f, bool& ok) {
             bool enabled = false, flag = true;
             ok = as<Activity>(f).GetMode(enabled, &flag);
             return Outputs(enabled, flag);
         },
         Outputs(true, false)},
        {"2250 GetMode without flag",
         0x2250,
         0,
         {0x80, 0x01},
         {},
         [](Feature& f, bool& ok) {
             bool enabled = false;
             ok = as<Activity>(f).GetMode(enabled, nullptr);
             return Outputs(enabled);
         },
         Outputs(true)},
        {"2250 SetMode",
         0x2250,
         1,
         {0x55},
         {0x07},
         [](Feature& f, bool& ok) {
             ok = as<Activity>(f).SetMode(7);
             return Outputs();
         },
         Outputs()},
        {"2250 FetchData",
         0x2250,
         2,
         {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF},
         {},
         [](Feature& f, bool& ok) {
             u32 a = 7, b = 7, c = 7, d = 7;
             ok = as<Activity>(f).FetchData(a, b, c, d);
             return Outputs(a, b, c, d);
         },
         Outputs(256, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"2250 FetchData order",
         0x2250,
         2,
         {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0x01, 0x00},
         {},
         [](Feature& f, bool& ok) {
             u32 a = 7, b = 7, c = 7, d = 7;
             ok = as<Activity>(f).FetchData(a, b, c, d);
             return Outputs(a, b, c, d);
         },
         Outputs(0x12345678, 1, 0x80000000u, 256)},
        {"2400 GetEnabled",
         0x2400,
         0,
         {0x01},
         {},
         [](Feature& f, bool& ok) {
             bool enabled = false;
             ok = as<Hybrid>(f).GetEnabled(&enabled);
             return Outputs(enabled);
         },
         Outputs(true)},
        {"2400 GetEnabled only one",
         0x2400,
         0,
         {0x02},
         {},
         [](Feature& f, bool& ok) {
             bool enabled = true;
             ok = as<Hybrid>(f).GetEnabled(&enabled);
             return Outputs(enabled);
         },
         Outputs(false)},
        {"2400 SetEnabled", 0x2400, 1, {}, {0x01},
         [](Feature& f, bool& ok) {
             ok = as<Hybrid>(f).SetEnabled(1);
             return Outputs();
         },
         Outputs()},
        {"2400 GetMode",
         0x2400,
         2,
         {0xFF},
         {},
         [](Feature& f, bool& ok) {
             u32 mode = 7;
             ok = as<Hybrid>(f).GetMode(&mode);
             return Outputs(mode);
         },
         Outputs(255)},
        {"2400 GetMode one",
         0x2400,
         2,
         {0x01},
         {},
         [](Feature& f, bool& ok) {
             u32 mode = 7;
             ok = as<Hybrid>(f).GetMode(&mode);
             return Outputs(mode);
         },
         Outputs(1)},
        {"2400 SetMode", 0x2400, 3, {}, {0xFF},
         [](Feature& f, bool& ok) {
             ok = as<Hybrid>(f).SetMode(255);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// ---- 0x2201 ----

class DpiTest : public TrackingTest {
protected:
    // The root answers the version look-up with `version` unless told to fail.
    std::shared_ptr<Feature2201AdjustableDPI> with_version(u8 version) {
        auto f = served<Feature2201AdjustableDPI>(0x2201, version);
        root.install(*sim, 0x2201, index, version);
        responder->payload(index, 3, {});
        return f;
    }
    RootVersionAnswers root;
};

TEST_F(DpiTest, WriteFormFollowsTheVersion) {
    struct Case {
        u8 version;
        bool root_fails;
        Bytes parameters;
    };
    const Case cases[] = {{1, false, {0x00, 0x06, 0x40}},
                          {0, false, {0x00, 0x06, 0x40}},
                          {2, false, {0x00, 0x06, 0x40, 0x03}},
                          {7, false, {0x00, 0x06, 0x40, 0x03}},
                          {1, true, {0x00, 0x06, 0x40, 0x03}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.version);
        auto f = with_version(c.version);
        root.fails = c.root_fails;
        EXPECT_TRUE(f->SetSensorDpi(1600, 0, 3));
        EXPECT_EQ(responder->requests(index, 3), (std::vector<Bytes>{request(3, c.parameters)}));
        TearDown();
    }
}

TEST_F(DpiTest, VersionIsReadUntilKnown) {
    auto f = with_version(2);
    root.fails = true;
    EXPECT_EQ(f->feature_version(), 255u);
    EXPECT_EQ(f->feature_version(), 255u);
    EXPECT_EQ(root.lookups.load(), 2);
    root.fails = false;
    EXPECT_EQ(f->feature_version(), 2u);
    EXPECT_EQ(f->feature_version(), 2u);
    EXPECT_TRUE(f->SetSensorDpi(800, 1, 9));
    EXPECT_EQ(root.lookups.load(), 3);
}

TEST_F(DpiTest, ClampedToTheListedRange) {
    struct Case {
        u8 version;
        u16 dpi;
        Bytes parameters;
    };
    const Case cases[] = {
        {2, 100, {0x00, 0x00, 0xC8, 0x03}},  {2, 20000, {0x00, 0x3E, 0x80, 0x03}},
        {2, 1234, {0x00, 0x04, 0xD2, 0x03}}, {2, 200, {0x00, 0x00, 0xC8, 0x03}},
        {1, 100, {0x00, 0x00, 0xC8}},        {1, 16001, {0x00, 0x3E, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        auto f = with_version(c.version);
        responder->payload(index, 1, {0x00, 0x00, 0xC8, 0xE0, 0x32, 0x3E, 0x80, 0x00, 0x00});
        EXPECT_TRUE(f->SetSensorDpiClamped(c.dpi, 0, 3));
        EXPECT_EQ(responder->requests(index, 3), (std::vector<Bytes>{request(3, c.parameters)}));
        TearDown();
    }
}

// No listed value: nothing to clamp to, nothing is sent.
TEST_F(DpiTest, ClampedWithoutValuesIsRefused) {
    for (const Bytes& list : {Bytes{0x00, 0x00, 0x00}, Bytes{0x00, 0xE0, 0x32, 0x00, 0x00}}) {
        auto f = with_version(2);
        responder->payload(index, 1, list);
        EXPECT_FALSE(f->SetSensorDpiClamped(400, 0, 0));
        EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
        EXPECT_EQ(responder->count(index, 3), 0u);
        TearDown();
    }
}

TEST_F(DpiTest, ListOfAnotherSensorIsInvalid) {
    auto f = with_version(2);
    responder->payload(index, 1, {0x01, 0x01, 0x90, 0x00, 0x00});
    Dpis dpis{5, 6};
    u32 step = 9;
    EXPECT_FALSE(f->GetSensorDpiList(dpis, &step, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(Outputs(dpis, step), Outputs(Dpis{}, 0));
    EXPECT_FALSE(f->SetSensorDpiClamped(400, 0, 0));
    EXPECT_EQ(responder->count(index, 3), 0u);
}

// ---- events ----

struct CalibrationEvents : EventLog<IIFeature2240SurfaceTuning::Report> {
    void onShutterCalibrationDone(bool success, Byte value) override {
        add(Outputs("shutter", success, value));
    }
    void onSqualCalibrationDone(bool success, Byte first, Byte second) override {
        add(Outputs("squal", success, first, second));
    }
};
struct HybridEvents : EventLog<IIFeature2400HybridTracking::Report> {
    void onHybridRawData(const std::vector<Byte>& payload) override { add(Outputs(payload)); }
    void onHybridStateChange(const Speed& s) override {
        add(Outputs(s.byte0, s.bytes12, s.bytes34, s.bytes56, s.bytes78, s.bytes910, s.bytes1112,
                    s.bytes1415));
    }
};

TEST_F(TrackingTest, Events) {
    const Bytes state{0x02, 0xFF, 0xFE, 0x00, 0x10, 0x80, 0x00, 0x7F,
                      0xFF, 0x12, 0x34, 0xFF, 0xFF, 0x99, 0x01, 0x02};
    Bytes other_byte13 = state;
    other_byte13[13] = 0x00;
    const Texts speed(2, Outputs(2, -2, 16, -32768, 32767, 0x1234, 65535, 258).text());
    const EventRow rows[] = {
        {"2240 shutter",
         0x2240,
         listen_as<CalibrationEvents, Surface>(),
         {{2, {0x00, 0x2A, 0x07}}, {0, {0x00, 0x2A, 0x07}}, {0, {0x01, 0x2A, 0x07}}},
         {Outputs("shutter", true, 0x2A).text(), Outputs("shutter", false, 0x2A).text()},
         "Feature2240SurfaceTuning::Report::onShutterCalibrationDone"},
        {"2240 squal",
         0x2240,
         listen_as<CalibrationEvents, Surface>(),
         {{1, {0x00, 0x10, 0x20}}, {1, {0x80, 0x10, 0x20}}, {1, {0xFF, 0x00, 0x01}}},
         {Outputs("squal", true, 0x10, 0x20).text(), Outputs("squal", false, 0x10, 0x20).text(),
          Outputs("squal", false, 0x00, 0x01).text()},
         "Feature2240SurfaceTuning::Report::onSqualCalibrationDone"},
        {"2400 state",
         0x2400,
         listen_as<HybridEvents, Hybrid>(),
         {{0, state}, {1, state}, {1, other_byte13}},
         speed,
         "Feature2400HybridTracking::Report::onHybridStateChange"},
        {"2400 raw",
         0x2400,
         listen_as<HybridEvents, Hybrid>(),
         {{14, state}, {15, state}},
         {Outputs(state).text()},
         "Feature2400HybridTracking::Report::onHybridRawData"},
    };
    for (const EventRow& row : rows)
        check(row);
}

struct ActivityEvents : EventLog<IIFeature2250ActivityTracking::Event> {
    void onModeChanged(u32 software_id, bool enabled) override {
        add(Outputs("mode", software_id, enabled));
    }
    void onDataFetched(u32 software_id, u32 a, u32 b, u32 c, u32 d) override {
        add(Outputs("data", software_id, a, b, c, d));
    }
};

// Replies nobody awaited; event reports and other functions are none.
TEST_F(TrackingTest, ActivityFromUnawaitedReplies) {
    auto f = served<Activity>(0x2250);
    ActivityEvents events;
    events.listen(f);
    responder->event(index, 1, {0x01});
    responder->unexpected(index, 0, 4, {0x01});
    responder->unexpected(index, 3, 4, {0x01});
    responder->unexpected(index, 1, 4, {});
    responder->unexpected(index, 1, 9, {0x80});
    responder->unexpected(index, 2, 13,
                          {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE});
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (Texts{Outputs("mode", 4, false).text(), Outputs("mode", 9, true).text(),
                     Outputs("data", 13, 1, 256, 65536, 0xFFFFFFFEu).text()}));
    EXPECT_EQ(events.jobs(), (Texts{"Feature2250ActivityTracking:::Event::onModeChanged",
                                    "Feature2250ActivityTracking:::Event::onModeChanged",
                                    "Feature2250ActivityTracking:::Event::onDataFetched"}));
}

// Values a getter refuses fail without an error of their own and write
// nothing; null required outputs send nothing.
TEST_F(TrackingTest, RefusedValuesAndRequiredOutputs) {
    {
        auto f = served<Hybrid>(0x2400);
        responder->payload(index, 2, {0x02});
        u32 mode = 7;
        EXPECT_FALSE(f->GetMode(&mode));
        EXPECT_NE(get_last_error().code, ErrorCode::CommandResponseTooShort);
        EXPECT_EQ(mode, 7u);
        set_last_error(ErrorCode::Kxp20Busy, "earlier");
        EXPECT_FALSE(f->GetMode(nullptr));
        EXPECT_FALSE(f->GetEnabled(nullptr));
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
        EXPECT_EQ(responder->count(index, 2), 1u);
        EXPECT_EQ(responder->count(index, 0), 0u);
        TearDown();
    }
    auto f = served<Surface>(0x2240);
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    EXPECT_FALSE(f->GetInfo(nullptr));
    EXPECT_FALSE(f->SetParameters(nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_EQ(responder->count(index), 0u);
}

// ---- configuration guard of the settings ----

TEST_F(TrackingTest, OnlySomeSettingsWaitForTheConfiguration) {
    const GuardRow rows[] = {
        {"SetCtrlIdReporting 1B03", 0x1B03, 5, true,
         [](Feature& f) { return as<IFeature1B03SpecialKeys>(f).SetCtrlIdReporting(1, 1); }},
        {"SetCtrlIdReporting 1B04", 0x1B04, 3, true,
         [](Feature& f) { return as<IFeature1B04SpecialKeys>(f).SetCtrlIdReporting(1, 1, 2, 3); }},
        {"SetWheelSettings", 0x2121, 2, true,
         [](Feature& f) {
             return as<IFeature2121HiResWheel>(f).SetWheelSettings(true, false, 1, 2, nullptr,
                                                                   nullptr, nullptr, nullptr);
         }},
        {"SetMode 2130", 0x2130, 1, true,
         [](Feature& f) { return as<IFeature2130RatchetWheel>(f).SetMode(1); }},
        {"SetReporting 2150", 0x2150, 2, true,
         [](Feature& f) { return as<IFeature2150Thumbwheel>(f).SetReporting(1, 0); }},
        {"SetMode 2250", 0x2250, 1, true, [](Feature& f) { return as<Activity>(f).SetMode(1); }},
        {"SendUsages", 0x1BC0, 1, false,
         [](Feature& f) {
             return as<IFeature1BC0ReportHIDUsages>(f).SendUsages(1, {2, {3, 4}});
         }},
        {"SetControl 1F20", 0x1F20, 2, false,
         [](Feature& f) { return as<IFeature1F20ADCMeasurement>(f).SetControl(1); }},
        {"SetSensorDpi", 0x2201, 3, false,
         [](Feature& f) { return as<Dpi>(f).SetSensorDpi(400, 0, 0); }},
        {"SetParameters", 0x2240, 1, false,
         [](Feature& f) {
             const std::array<Byte, 3> p{1, 2, 3};
             return as<Surface>(f).SetParameters(&p);
         }},
        {"SetEnabled 2400", 0x2400, 1, false,
         [](Feature& f) { return as<Hybrid>(f).SetEnabled(1); }},
        {"SetMode 2400", 0x2400, 3, false, [](Feature& f) { return as<Hybrid>(f).SetMode(1); }},
    };
    make();
    device->script_configuration = true;
    for (const GuardRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto known = sim->firmware().index_of(row.id);
        const u8 at = known ? *known : serve(row.id);
        responder->payload(at, row.function, {});
        auto f = feature_of<Feature>(row.id);
        ASSERT_TRUE(f);
        const int asked = device->set_configured_calls.load();

        device->configured_result = false;
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(row.write(*f), !row.guarded);
        EXPECT_EQ(responder->count(at, row.function), row.guarded ? 0u : 1u);
        if (row.guarded) {
            EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
        }

        device->configured_result = true;
        EXPECT_TRUE(row.write(*f));
        EXPECT_EQ(responder->count(at, row.function), row.guarded ? 1u : 2u);
        EXPECT_EQ(device->set_configured_calls.load() - asked, row.guarded ? 2 : 0);
    }
}

// ---- shared failure behaviour ----

const SharedRow kTrackingRows[] = {
    {"GetSensorCount", 0x2201, 0,
     [](Feature& f) {
         u32 count = 7;
         Outputs before(count);
         const bool ok = as<Dpi>(f).GetSensorCount(&count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"GetSensorDpiList",
     0x2201,
     1,
     [](Feature& f) {
         Dpis dpis{1};
         u32 step = 7;
         Outputs before(dpis, step);
         const bool ok = as<Dpi>(f).GetSensorDpiList(dpis, &step, 0);
         return Outcome{ok, before, Outputs(dpis, step)};
     },
     {},
     Differs::PresetsOutputs,
     Outputs(Dpis{}, 0)},
    {"GetSensorDpi",
     0x2201,
     2,
     [](Feature& f) {
         u16 dpi = 7;
         Outputs before(dpi);
         const bool ok = as<Dpi>(f).GetSensorDpi(&dpi, 0);
         return Outcome{ok, before, Outputs(dpi)};
     },
     {},
     Differs::PresetsOutputs,
     Outputs(0)},
    {"GetDefaultSensorDpi",
     0x2201,
     2,
     [](Feature& f) {
         u16 dpi = 7;
         Outputs before(dpi);
         const bool ok = as<Dpi>(f).GetDefaultSensorDpi(&dpi, 0);
         return Outcome{ok, before, Outputs(dpi)};
     },
     {},
     Differs::PresetsOutputs,
     Outputs(0)},
    {"SetSensorDpi", 0x2201, 3,
     [](Feature& f) {
         return Outcome{as<Dpi>(f).SetSensorDpi(400, 0, 0), {}, {}};
     }},
    {"SetSensorDpiClamped", 0x2201, 1,
     [](Feature& f) {
         return Outcome{as<Dpi>(f).SetSensorDpiClamped(400, 0, 0), {}, {}};
     }},
    {"GetInfo 2240", 0x2240, 0,
     [](Feature& f) {
         std::array<Byte, 9> info{7, 7, 7, 7, 7, 7, 7, 7, 7};
         Outputs before(info);
         const bool ok = as<Surface>(f).GetInfo(&info);
         return Outcome{ok, before, Outputs(info)};
     }},
    {"SetParameters 2240", 0x2240, 1,
     [](Feature& f) {
         const std::array<Byte, 3> p{1, 2, 3};
         return Outcome{as<Surface>(f).SetParameters(&p), {}, {}};
     }},
    {"SendCommand2 2240", 0x2240, 2,
     [](Feature& f) {
         return Outcome{as<Surface>(f).SendCommand2(), {}, {}};
     }},
    {"SendCommand6 2240", 0x2240, 6,
     [](Feature& f) {
         return Outcome{as<Surface>(f).SendCommand6(), {}, {}};
     }},
    {"GetMode 2250", 0x2250, 0,
     [](Feature& f) {
         bool enabled = true, flag = true;
         Outputs before(enabled, flag);
         const bool ok = as<Activity>(f).GetMode(enabled, &flag);
         return Outcome{ok, before, Outputs(enabled, flag)};
     }},
    {"SetMode 2250", 0x2250, 1,
     [](Feature& f) {
         return Outcome{as<Activity>(f).SetMode(1), {}, {}};
     }},
    {"FetchData 2250", 0x2250, 2,
     [](Feature& f) {
         u32 a = 7, b = 7, c = 7, d = 7;
         Outputs before(a, b, c, d);
         const bool ok = as<Activity>(f).FetchData(a, b, c, d);
         return Outcome{ok, before, Outputs(a, b, c, d)};
     }},
    {"GetEnabled 2400", 0x2400, 0,
     [](Feature& f) {
         bool enabled = true;
         Outputs before(enabled);
         const bool ok = as<Hybrid>(f).GetEnabled(&enabled);
         return Outcome{ok, before, Outputs(enabled)};
     }},
    {"GetMode 2400", 0x2400, 2,
     [](Feature& f) {
         u32 mode = 7;
         Outputs before(mode);
         const bool ok = as<Hybrid>(f).GetMode(&mode);
         return Outcome{ok, before, Outputs(mode)};
     }},
    {"SetMode 2400", 0x2400, 3,
     [](Feature& f) {
         return Outcome{as<Hybrid>(f).SetMode(1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Tracking, SharedBehaviourTest, ::testing::ValuesIn(kTrackingRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
