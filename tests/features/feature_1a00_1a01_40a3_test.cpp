#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "features/codec_table.h"
#include "features/feature_1a00_presenter_control.h"
#include "features/feature_1a01_3d_sensor.h"
#include "features/feature_40a3_fn_inversion.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Presenter = IFeature1A00PresenterControl;
using Sensor3D = IFeature1A013DSensor;
using FnInversion40A3 = IFeature40A3FnInversion;

class LateFeaturesTest : public CodecTableTest {};

TEST_F(LateFeaturesTest, Codecs) {
    const CodecRow rows[] = {
        {"1A00 GetSetting",
         0x1A00,
         0,
         {0x12, 0x34, 0x00},
         {0x00},
         [](Feature& f, bool& ok) {
             u16 v = 7;
             ok = as<Presenter>(f).GetSetting(&v);
             return Outputs(v);
         },
         Outputs(0x1234)},
        {"1A00 GetSetting null",
         0x1A00,
         0,
         {0x12, 0x34},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<Presenter>(f).GetSetting(nullptr);
             return Outputs();
         },
         Outputs()},
        {"1A00 SetSetting",
         0x1A00,
         1,
         {},
         {0x01, 0x02, 0x03},
         [](Feature& f, bool& ok) {
             ok = as<Presenter>(f).SetSetting(0x0102, 0x03);
             return Outputs();
         },
         Outputs()},
        {"1A00 SetConfiguration",
         0x1A00,
         2,
         {},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
         [](Feature& f, bool& ok) {
             ok = as<Presenter>(f).SetConfiguration(0x01, 0x02, 0x0304, 0x05, 0x0607, 0x08, 0x09,
                                                    0x0A, 0x0B);
             return Outputs();
         },
         Outputs()},
        {"1A00 GetConfiguration",
         0x1A00,
         3,
         {0x00, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
         {0x00},
         [](Feature& f, bool& ok) {
             u8 s1 = 7, s3 = 7, s5 = 7, s6 = 7, s7 = 7, s8 = 7;
             u16 s2 = 7, s4 = 7;
             ok = as<Presenter>(f).GetConfiguration(&s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8);
             return Outputs(s1, s2, s3, s4, s5, s6, s7, s8);
         },
         Outputs(0x00, 0x1234, 0x05, 0x0607, 0x08, 0x09, 0x0A, 0x0B)},
        {"1A00 GetConfiguration null",
         0x1A00,
         3,
         {0x00, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<Presenter>(f).GetConfiguration(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
             return Outputs();
         },
         Outputs()},
        {"1A01 SetConfiguration",
         0x1A01,
         0,
         {0x0C},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
         [](Feature& f, bool& ok) {
             ok = as<Sensor3D>(f).SetConfiguration(1, 2, 0x0304, 5, 6, 0x0708, 0x090A, 0x0B0C);
             return Outputs();
         },
         Outputs()},
        {"1A01 GetConfiguration",
         0x1A01,
         1,
         {0x00, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x00, 0x01, 0xFF, 0xFF},
         {0x00},
         [](Feature& f, bool& ok) {
             u8 s1 = 7, s3 = 7, s4 = 7;
             u16 s2 = 7, s5 = 7, s6 = 7, s7 = 7;
             ok = as<Sensor3D>(f).GetConfiguration(&s1, &s2, &s3, &s4, &s5, &s6, &s7);
             return Outputs(s1, s2, s3, s4, s5, s6, s7);
         },
         Outputs(0x00, 0x1234, 0x05, 0x06, 0x0708, 0x0001, 0xFFFF)},
        {"1A01 GetSetting",
         0x1A01,
         2,
         {0x42},
         {0x00},
         [](Feature& f, bool& ok) {
             u8 v = 7;
             ok = as<Sensor3D>(f).GetSetting(&v);
             return Outputs(v);
         },
         Outputs(0x42)},
        {"1A01 GetSetting null",
         0x1A01,
         2,
         {0x42},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<Sensor3D>(f).GetSetting(nullptr);
             return Outputs();
         },
         Outputs()},
        {"1A01 SetSetting",
         0x1A01,
         3,
         {0xDE, 0xAD},
         {0x09},
         [](Feature& f, bool& ok) {
             ok = as<Sensor3D>(f).SetSetting(9);
             return Outputs();
         },
         Outputs()},
        {"1A01 GetStatus",
         0x1A01,
         4,
         {0xFE},
         {0x00},
         [](Feature& f, bool& ok) {
             u8 v = 7;
             ok = as<Sensor3D>(f).GetStatus(&v);
             return Outputs(v);
         },
         Outputs(0xFE)},
        {"1A01 GetStatus null",
         0x1A01,
         4,
         {0xFE},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<Sensor3D>(f).GetStatus(nullptr);
             return Outputs();
         },
         Outputs()},
        {"40A3 GetFLockState",
         0x40A3,
         0,
         {0x02, 0x01, 0x00, 0x05},
         {0x02},
         [](Feature& f, bool& ok) {
             u8 selector = 2;
             bool a = false, b = true;
             i32 extra = 7;
             ok = as<FnInversion40A3>(f).GetFLockState(selector, a, b, &extra);
             return Outputs(selector, a, b, extra);
         },
         Outputs(2, true, false, 5)},
        // The reply's selector replaces the caller's; any non-zero flag byte
        // is true.
        {"40A3 GetFLockState other selector",
         0x40A3,
         0,
         {0x09, 0x80, 0x01, 0xFF},
         {0x03},
         [](Feature& f, bool& ok) {
             u8 selector = 3;
             bool a = false, b = false;
             ok = as<FnInversion40A3>(f).GetFLockState(selector, a, b, nullptr);
             return Outputs(selector, a, b);
         },
         Outputs(9, true, true)},
        {"40A3 SetFLockState",
         0x40A3,
         1,
         {},
         {0x01, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<FnInversion40A3>(f).SetFLockState(1, 0);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

struct SensorEvents : EventLog<IIFeature1A013DSensor::RawXYZReport> {
    void onRawXYZReport(i16 x, i16 y, i16 z) override { add(Outputs(x, y, z)); }
};
struct Notif1Events : EventLog<IIFeature1A013DSensor::Notif1Report> {
    void onNotif1(i16 a, i16 b, i16 c) override { add(Outputs(a, b, c)); }
};
struct FLockEvents : EventLog<IIFeature40A3FnInversion::Report> {
    void onFLockChange(i16 selector, bool a, bool b, i32 extra) override {
        add(Outputs(selector, a, b, extra));
    }
};

template <class E>
std::function<std::shared_ptr<Listening>(const std::shared_ptr<Feature>&)> sensor_listen() {
    return [](const std::shared_ptr<Feature>& f) -> std::shared_ptr<Listening> {
        std::shared_ptr<Producer<typename E::Interface>> p = std::dynamic_pointer_cast<Sensor3D>(f);
        return std::make_shared<ListeningWith<E>>(p);
    };
}

struct RawLog : SensorEvents {
    using Interface = IIFeature1A013DSensor::RawXYZReport;
};
struct Notif1Log : Notif1Events {
    using Interface = IIFeature1A013DSensor::Notif1Report;
};

TEST_F(LateFeaturesTest, Events) {
    const EventRow rows[] = {
        {"1A01 raw",
         0x1A01,
         sensor_listen<RawLog>(),
         {{0, {0xFF, 0x38, 0x00, 0x64, 0x80, 0x00, 0x00, 0x00}},
          {1, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03}},
          {2, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03}}},
         {Outputs(-200, 100, -32768).text()},
         "Feature1A013DSensor::RawXYZReport::onRawXYZReport"},
        {"1A01 notification",
         0x1A01,
         sensor_listen<Notif1Log>(),
         {{1, {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x03}}, {0, {0x00, 0x01}}},
         {Outputs(32767, -1, 3).text()},
         "Feature1A013DSensor::Notif1Report::onNotif1"},
        // Every function is the one event.
        {"40A3",
         0x40A3,
         listen_as<FLockEvents, FnInversion40A3>(),
         {{0, {0x00, 0x01, 0x01, 0xFF}}, {7, {0xFE, 0x00, 0x40, 0x01}}},
         {Outputs(0, true, true, 255).text(), Outputs(254, false, true, 1).text()},
         "Feature40A3FnInversion::Report::onFLockChange"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// A short event report leaves last error 2 on the routing thread.
TEST_F(LateFeaturesTest, AShortFLockReportLeavesTooShort) {
    serve(0x40A3);
    auto f = feature_of<Feature>(0x40A3);
    ASSERT_TRUE(f);
    set_last_error(ErrorCode::Success);
    f->handleFeatureReport(3, {0x00, 0x01, 0x01});
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
}

// Nothing is published of a 3D sensor report through its third event, nor
// of any event of the presenter, beyond the generic report.
struct Notif2Events : Subscriber<IIFeature1A013DSensor::Notif2Report> {
    std::atomic<int> seen{0};
    void onNotif2(i16, i16, i16) override { ++seen; }
};
struct GenericReports : Subscriber<IIFeature::FeatureReport> {
    std::atomic<int> seen{0};
    void onFeatureReport(int, const std::vector<Byte>&) override { ++seen; }
};

TEST_F(LateFeaturesTest, OnlyTheGenericReportOfSilentEvents) {
    auto sensor = served<Sensor3D>(0x1A01);
    const u8 sensor_index = index;
    auto notif2 = std::make_shared<Notif2Events>();
    notif2->subscribe(
        std::static_pointer_cast<Producer<IIFeature1A013DSensor::Notif2Report>>(sensor),
        immediate_executor());
    const u8 presenter_index = serve(0x1A00);
    auto presenter = feature_of<Feature>(0x1A00);
    ASSERT_TRUE(presenter);
    auto generic = std::make_shared<GenericReports>();
    generic->subscribe(presenter, immediate_executor());
    for (u8 function : {0, 1, 2})
        responder->event(sensor_index, function, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    responder->event(presenter_index, 0, {0x01, 0x02});
    ASSERT_TRUE(eventually([&] { return generic->seen.load() == 1; }));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(notif2->seen.load(), 0);
}

// ---- shared failure behaviour ----

const SharedRow kLateRows[] = {
    {"GetSetting", 0x1A00, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Presenter>(f).GetSetting(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetSetting", 0x1A00, 1,
     [](Feature& f) {
         return Outcome{as<Presenter>(f).SetSetting(1, 2), {}, {}};
     }},
    {"SetConfiguration", 0x1A00, 2,
     [](Feature& f) {
         return Outcome{as<Presenter>(f).SetConfiguration(1, 2, 3, 4, 5, 6, 7, 8, 9), {}, {}};
     }},
    {"GetConfiguration", 0x1A00, 3,
     [](Feature& f) {
         u8 a = 7, c = 7, e = 7, g = 7, h = 7, i = 7;
         u16 b = 7, d = 7;
         Outputs before(a, b, c, d, e, g, h, i);
         const bool ok = as<Presenter>(f).GetConfiguration(&a, &b, &c, &d, &e, &g, &h, &i);
         return Outcome{ok, before, Outputs(a, b, c, d, e, g, h, i)};
     }},
    {"SetConfiguration", 0x1A01, 0,
     [](Feature& f) {
         return Outcome{as<Sensor3D>(f).SetConfiguration(1, 2, 3, 4, 5, 6, 7, 8), {}, {}};
     }},
    {"GetConfiguration", 0x1A01, 1,
     [](Feature& f) {
         u8 a = 7, c = 7, d = 7;
         u16 b = 7, e = 7, g = 7, h = 7;
         Outputs before(a, b, c, d, e, g, h);
         const bool ok = as<Sensor3D>(f).GetConfiguration(&a, &b, &c, &d, &e, &g, &h);
         return Outcome{ok, before, Outputs(a, b, c, d, e, g, h)};
     }},
    {"GetSetting", 0x1A01, 2,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<Sensor3D>(f).GetSetting(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetSetting", 0x1A01, 3,
     [](Feature& f) {
         return Outcome{as<Sensor3D>(f).SetSetting(1), {}, {}};
     }},
    {"GetStatus", 0x1A01, 4,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<Sensor3D>(f).GetStatus(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetFLockState", 0x40A3, 0,
     [](Feature& f) {
         u8 selector = 7;
         bool a = true, b = true;
         i32 extra = 7;
         Outputs before(selector, a, b, extra);
         const bool ok = as<FnInversion40A3>(f).GetFLockState(selector, a, b, &extra);
         return Outcome{ok, before, Outputs(selector, a, b, extra)};
     }},
    {"SetFLockState", 0x40A3, 1,
     [](Feature& f) {
         return Outcome{as<FnInversion40A3>(f).SetFLockState(1, 2), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(LateFeatures, SharedBehaviourTest, ::testing::ValuesIn(kLateRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
