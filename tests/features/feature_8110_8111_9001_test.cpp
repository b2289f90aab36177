#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8110_mouse_button_spy.h"
#include "features/feature_8111_latency_monitoring.h"
#include "features/feature_9001_test_pmw3816.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using ButtonSpy = IFeature8110MouseButtonSpy;
using Latency = IFeature8111LatencyMonitoring;
using Sensor = IFeature9001TestPMW3816;

class MouseTest : public CodecTableTest {};

TEST_F(MouseTest, Codecs) {
    const CodecRow rows[] = {
        {"8110 GetFunction0",
         0x8110,
         0,
         {0xC8},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<ButtonSpy>(f).GetFunction0(&v);
             return Outputs(v);
         },
         Outputs(200)},
        {"8110 SendFunction1",
         0x8110,
         1,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<ButtonSpy>(f).SendFunction1();
             return Outputs();
         },
         Outputs()},
        {"8110 SendFunction2",
         0x8110,
         2,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<ButtonSpy>(f).SendFunction2();
             return Outputs();
         },
         Outputs()},
        // A longer vector ends holding exactly the sixteen payload bytes.
        {"8110 GetFunction3Block",
         0x8110,
         3,
         counting(16, 0xA0),
         {},
         [](Feature& f, bool& ok) {
             Bytes block(40, 0xEE);
             ok = as<ButtonSpy>(f).GetFunction3Block(block);
             return Outputs(block);
         },
         Outputs(counting(16, 0xA0))},
        // Missing positions are filled with their position plus one.
        {"8110 SetFunction4Block empty",
         0x8110,
         4,
         {},
         counting(16, 1),
         [](Feature& f, bool& ok) {
             ok = as<ButtonSpy>(f).SetFunction4Block({});
             return Outputs();
         },
         Outputs()},
        {"8110 SetFunction4Block three",
         0x8110,
         4,
         {},
         {0xAA, 0xBB, 0xCC, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         [](Feature& f, bool& ok) {
             ok = as<ButtonSpy>(f).SetFunction4Block({0xAA, 0xBB, 0xCC});
             return Outputs();
         },
         Outputs()},
        {"8110 SetFunction4Block twenty",
         0x8110,
         4,
         {},
         counting(16, 0x40),
         [](Feature& f, bool& ok) {
             ok = as<ButtonSpy>(f).SetFunction4Block(counting(20, 0x40));
             return Outputs();
         },
         Outputs()},
        {"8110 SetFunction4Block zeros",
         0x8110,
         4,
         {},
         Bytes(16, 0),
         [](Feature& f, bool& ok) {
             ok = as<ButtonSpy>(f).SetFunction4Block(Bytes(16, 0));
             return Outputs();
         },
         Outputs()},
        {"8111 GetInfo",
         0x8111,
         0,
         {0x01, 0x80, 0xFF},
         {},
         [](Feature& f, bool& ok) {
             IIFeature8111LatencyMonitoring::LatencyMonitoringInfo i{7, 7, 7};
             ok = as<Latency>(f).GetInfo(i);
             return Outputs(i.byte0, i.byte1, i.byte2);
         },
         Outputs(1, 128, 255)},
        {"8111 Configure enabling",
         0x8111,
         1,
         {},
         {0x01, 0x03, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20},
         [](Feature& f, bool& ok) {
             ok = as<Latency>(f).Configure(true, 3, {1, 2, 4, 8, 16, 32});
             return Outputs();
         },
         Outputs()},
        {"8111 Configure disabling empty",
         0x8111,
         1,
         {},
         {0x00, 0x00, 0, 0, 0, 0, 0, 0},
         [](Feature& f, bool& ok) {
             ok = as<Latency>(f).Configure(false, 0, {});
             return Outputs();
         },
         Outputs()},
        {"8111 Configure disabling two",
         0x8111,
         1,
         {},
         {0x00, 0x05, 0x07, 0x09, 0, 0, 0, 0},
         [](Feature& f, bool& ok) {
             ok = as<Latency>(f).Configure(false, 5, {7, 9});
             return Outputs();
         },
         Outputs()},
        // Only six travel; the request stays eight bytes long.
        {"8111 Configure disabling eight",
         0x8111,
         1,
         {},
         {0x00, 0x02, 1, 2, 3, 4, 5, 6},
         [](Feature& f, bool& ok) {
             ok = as<Latency>(f).Configure(false, 2, {1, 2, 3, 4, 5, 6, 7, 8});
             return Outputs();
         },
         Outputs()},
        {"8111 Configure disabling eight, the unsent past a byte",
         0x8111,
         1,
         {},
         {0x00, 0x02, 1, 2, 3, 4, 5, 6},
         [](Feature& f, bool& ok) {
             ok = as<Latency>(f).Configure(false, 2, {1, 2, 3, 4, 5, 6, 300, 70000});
             return Outputs();
         },
         Outputs()},
        {"8111 Configure largest",
         0x8111,
         1,
         {},
         {0x01, 0x00, 0x0A, 0x14, 0x1E, 0x28, 0x32, 0xFF},
         [](Feature& f, bool& ok) {
             ok = as<Latency>(f).Configure(true, 0, {10, 20, 30, 40, 50, 255});
             return Outputs();
         },
         Outputs()},
        {"9001 ReadRegister",
         0x9001,
         0,
         {0x5A},
         {0x0D},
         [](Feature& f, bool& ok) {
             u8 v = 7;
             ok = as<Sensor>(f).ReadRegister(0x0D, &v);
             return Outputs(v);
         },
         Outputs(0x5A)},
        {"9001 ReadRegister null",
         0x9001,
         0,
         {0x5A},
         {0x0D},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).ReadRegister(0x0D, nullptr);
             return Outputs();
         },
         Outputs()},
        {"9001 WriteRegister",
         0x9001,
         1,
         {},
         {0x0D, 0x80},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).WriteRegister(0x0D, 0x80);
             return Outputs();
         },
         Outputs()},
        {"9001 SendFunction2",
         0x9001,
         2,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).SendFunction2();
             return Outputs();
         },
         Outputs()},
        {"9001 SendFunction3",
         0x9001,
         3,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).SendFunction3();
             return Outputs();
         },
         Outputs()},
        {"9001 SendFunction4",
         0x9001,
         4,
         {},
         {0x01, 0x02},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).SendFunction4(0x0102);
             return Outputs();
         },
         Outputs()},
        {"9001 SendFunction5",
         0x9001,
         5,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).SendFunction5();
             return Outputs();
         },
         Outputs()},
        {"9001 SendFunction6",
         0x9001,
         6,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Sensor>(f).SendFunction6();
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

struct ButtonEvents : EventLog<IIFeature8110MouseButtonSpy::Report> {
    void onButtonReport(u16 v) override { add(Outputs(v)); }
};
struct LatencyEvents : EventLog<IIFeature8111LatencyMonitoring::Report> {
    void onLatencyEvent(const IIFeature8111LatencyMonitoring::LatencyEventInfo& i) override {
        add(Outputs(i.value0, i.value1, i.value2, i.value3, i.value4, i.value5, i.value6,
                    i.value7));
    }
};
struct TrackingEvents : EventLog<IIFeature9001TestPMW3816::Event> {
    void OnTrackingReport(u16 w0, u16 w2, u8 b4, u8 b5, u8 b6, u8 b7, u16 w8, u16 w10, u8 b13,
                          u16 w14) override {
        add(Outputs("tracking", w0, w2, b4, b5, b6, b7, w8, w10, b13, w14));
    }
    void OnFrameCaptureReport(std::vector<Byte> payload) override {
        add(Outputs("frame", payload));
    }
};

TEST_F(MouseTest, Events) {
    const Bytes tracking{0x34, 0x12, 0x78, 0x56, 4,    5,    6,    7,
                         0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0x80, 0x01};
    Bytes not_zero = tracking;
    not_zero[12] = 0x01;
    const EventRow rows[] = {
        {"8110",
         0x8110,
         listen_as<ButtonEvents, ButtonSpy>(),
         {{0, {0x01, 0x80}}, {1, {0x01, 0x80}}, {0, {0xFF, 0xFE}}},
         {Outputs(0x0180).text(), Outputs(0xFFFE).text()},
         "Feature8110MouseButtonSpy::Report::onButtonReport"},
        {"8111",
         0x8111,
         listen_as<LatencyEvents, Latency>(),
         {{0, {0x00, 0x01, 0x12, 0x34, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0xFF, 0xFF}},
          {1, {0x00, 0x01}}},
         {Outputs(1, 0x1234, 3, 4, 5, 6, 7, 0xFFFF).text()},
         "Feature8111LatencyMonitoring::Report::onLatencyEvent"},
        // The first two words least significant byte first, the rest most
        // significant first; byte 12 must be 0 and is never delivered.
        {"9001 tracking",
         0x9001,
         listen_as<TrackingEvents, Sensor>(),
         {{0, not_zero}, {0, tracking}, {2, tracking}},
         {Outputs("tracking", 0x1234, 0x5678, 4, 5, 6, 7, 0x1234, 0xABCD, 255, 0x8001).text()},
         "Feature9001TestPMW3816::Event::OnTrackingReport"},
        {"9001 frame capture",
         0x9001,
         listen_as<TrackingEvents, Sensor>(),
         {{1, not_zero}},
         {Outputs("frame", not_zero).text()},
         "Feature9001TestPMW3816::Event::OnFrameCaptureReport"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// ---- own rules ----

TEST_F(MouseTest, ButtonSpyWithoutAnOutputSendsNothing) {
    auto f = served<ButtonSpy>(0x8110);
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    EXPECT_FALSE(f->GetFunction0(nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_EQ(responder->count(index), 0u);
}

// Refused configurations send nothing and leave the last error, except a
// threshold one byte cannot carry, which gives 46.
TEST_F(MouseTest, LatencyConfigurationsRefused) {
    struct Case {
        const char* name;
        bool enable;
        std::vector<u32> thresholds;
        ErrorCode code;
    };
    const Case cases[] = {
        {"five enabling", true, {1, 2, 3, 4, 5}, ErrorCode::Kxp20Busy},
        {"seven enabling", true, {1, 2, 3, 4, 5, 6, 7}, ErrorCode::Kxp20Busy},
        {"none enabling", true, {}, ErrorCode::Kxp20Busy},
        {"repeated enabling", true, {1, 2, 2, 3, 4, 5}, ErrorCode::Kxp20Busy},
        {"repeated disabling", false, {1, 2, 2, 3, 4, 5}, ErrorCode::Kxp20Busy},
        {"falling disabling", false, {9, 7}, ErrorCode::Kxp20Busy},
        {"past a byte", true, {10, 20, 30, 40, 50, 300}, ErrorCode::Kxp20InvalidArgument},
        {"past a byte disabling", false, {256}, ErrorCode::Kxp20InvalidArgument},
    };
    auto f = served<Latency>(0x8111);
    responder->payload(index, 1, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_last_error(ErrorCode::Kxp20Busy, "earlier");
        EXPECT_FALSE(f->Configure(c.enable, 1, c.thresholds));
        EXPECT_EQ(get_last_error().code, c.code);
    }
    EXPECT_EQ(responder->count(index, 1), 0u);
}

// ---- shared failure behaviour ----

const SharedRow kMouseRows[] = {
    {"GetFunction0", 0x8110, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<ButtonSpy>(f).GetFunction0(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SendFunction1", 0x8110, 1,
     [](Feature& f) {
         return Outcome{as<ButtonSpy>(f).SendFunction1(), {}, {}};
     }},
    {"SendFunction2", 0x8110, 2,
     [](Feature& f) {
         return Outcome{as<ButtonSpy>(f).SendFunction2(), {}, {}};
     }},
    {"GetFunction3Block", 0x8110, 3,
     [](Feature& f) {
         Bytes block{1, 2, 3};
         Outputs before(block);
         const bool ok = as<ButtonSpy>(f).GetFunction3Block(block);
         return Outcome{ok, before, Outputs(block)};
     }},
    {"SetFunction4Block", 0x8110, 4,
     [](Feature& f) {
         return Outcome{as<ButtonSpy>(f).SetFunction4Block({}), {}, {}};
     }},
    {"GetInfo", 0x8111, 0,
     [](Feature& f) {
         IIFeature8111LatencyMonitoring::LatencyMonitoringInfo i{7, 8, 9};
         Outputs before(i.byte0, i.byte1, i.byte2);
         const bool ok = as<Latency>(f).GetInfo(i);
         return Outcome{ok, before, Outputs(i.byte0, i.byte1, i.byte2)};
     }},
    {"Configure", 0x8111, 1,
     [](Feature& f) {
         return Outcome{as<Latency>(f).Configure(true, 1, {1, 2, 3, 4, 5, 6}), {}, {}};
     }},
    {"ReadRegister", 0x9001, 0,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<Sensor>(f).ReadRegister(1, &v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"WriteRegister", 0x9001, 1,
     [](Feature& f) {
         return Outcome{as<Sensor>(f).WriteRegister(1, 2), {}, {}};
     }},
    {"SendFunction2", 0x9001, 2,
     [](Feature& f) {
         return Outcome{as<Sensor>(f).SendFunction2(), {}, {}};
     }},
    {"SendFunction3", 0x9001, 3,
     [](Feature& f) {
         return Outcome{as<Sensor>(f).SendFunction3(), {}, {}};
     }},
    {"SendFunction4", 0x9001, 4,
     [](Feature& f) {
         return Outcome{as<Sensor>(f).SendFunction4(1), {}, {}};
     }},
    {"SendFunction5", 0x9001, 5,
     [](Feature& f) {
         return Outcome{as<Sensor>(f).SendFunction5(), {}, {}};
     }},
    {"SendFunction6", 0x9001, 6,
     [](Feature& f) {
         return Outcome{as<Sensor>(f).SendFunction6(), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Mouse, SharedBehaviourTest, ::testing::ValuesIn(kMouseRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
