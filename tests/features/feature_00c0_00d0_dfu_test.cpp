#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/failure_code_table.h"
#include "features/feature_00c0_00c3_dfu_control.h"
#include "features/feature_00d0_dfu.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Control00c0 = IFeature00c0DFUControl;
using Control00c1 = IFeature00c1DFUControl;
using Control00c2 = IFeature00c2DFUControl;
using Control00c3 = IFeature00c3DFUControl;
using Dfu = IFeature00d0DFU;
using Result = IIFeature00d0DFU::DfuCmdDataResult;

using DfuTest = ResponderFeatureTest;

// The update-mode guard every write carries.
const Bytes kGuard{0x44, 0x46, 0x55};

Bytes with_guard(Bytes b) {
    b.insert(b.end(), kGuard.begin(), kGuard.end());
    return b;
}

// ---- 0x00C0 to 0x00C3 ----

TEST_F(DfuTest, WritesCarryTheGuard) {
    auto c0 = served<Control00c0>(0x00C0);
    const u8 i0 = index;
    for (const Bytes& reply : {Bytes{}, Bytes(16, 0xEE)}) {
        responder->payload(i0, 0, reply);
        EXPECT_TRUE(c0->EnterDfu());
    }
    EXPECT_EQ(responder->requests(i0, 0).back(), request(0, kGuard));

    auto c1 = served<Control00c1>(0x00C1);
    responder->payload(index, 1, {});
    EXPECT_TRUE(c1->SetDfuControl(1, 2, 3, 4));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, with_guard({1, 2, 3, 4}))}));

    // 0x00C2 and 0x00C3 send zeros in bytes 2 and 3 and wait for the write
    // only: a device that never answers still gives true.
    auto c2 = served<Control00c2>(0x00C2);
    responder->silence(index, 1);
    EXPECT_TRUE(c2->SetDfuControl(0xAB, 0xCD));
    ASSERT_TRUE(eventually([&] { return responder->count(index, 1) == 1; }));
    EXPECT_EQ(responder->requests(index, 1).front(), request(1, with_guard({0xAB, 0xCD, 0, 0})));

    auto c3 = served<Control00c3>(0x00C3);
    responder->silence(index, 1);
    EXPECT_TRUE(c3->SetDfuControl(7, 8));
    ASSERT_TRUE(eventually([&] { return responder->count(index, 1) == 1; }));
    EXPECT_EQ(responder->requests(index, 1).front(), request(1, with_guard({7, 8, 0, 0})));
}

TEST_F(DfuTest, ControlReads) {
    auto c1 = served<Control00c1>(0x00C1);
    responder->payload(index, 0, {0x00, 0xFF, 0x12});
    u32 value = 0;
    ASSERT_TRUE(c1->GetDfuControl(value));
    EXPECT_EQ(value, 255u);

    auto c2 = served<Control00c2>(0x00C2);
    struct Case {
        Bytes payload;
        bool enabled;
    };
    for (const Case& c : {Case{{0x00, 0x00, 0xFE}, false}, Case{{0x00, 0x00, 0x01}, true},
                          Case{{0xFF, 0xFF, 0x03}, true}}) {
        responder->payload(index, 0, c.payload);
        bool enabled = !c.enabled;
        ASSERT_TRUE(c2->GetDfuControl(enabled));
        EXPECT_EQ(enabled, c.enabled);
    }

    auto c3 = served<Control00c3>(0x00C3);
    responder->payload(index, 0, {0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    u8 enabled = 9, b1 = 0, b2 = 0, b3 = 0;
    Bytes tail(10, 0xEE);
    ASSERT_TRUE(c3->GetDfuControl(&enabled, &b1, &b2, &b3, &tail));
    EXPECT_EQ(Outputs(enabled, b1, b2, b3, tail),
              Outputs(1, 0x11, 0x22, 0x33, Bytes{0x44, 0x55, 0x66}));
    EXPECT_TRUE(c3->GetDfuControl(nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The writes that wait for the write only report a failed write as 1.
TEST_F(DfuTest, AFailedControlWriteGivesFailure) {
    auto c2 = served<Control00c2>(0x00C2);
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_FALSE(c2->SetDfuControl(1, 2));
    EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
}

struct DfuCookieEvents : EventLog<IIFeature00c0DFUControl::ConfigReport> {
    void onCookieSet(u32 software_id, u16 cookie) override { add(Outputs(software_id, cookie)); }
};
struct TimeoutEvents : EventLog<IIFeature00c3DFUControl::Events> {
    void onDfuTimeoutEvent() override { add(Outputs(std::string("timeout"))); }
};
struct SilentEvents : EventLog<IIFeature00c1DFUControl::ConfigReport> {
    void onCookieSet(u32, u16) override { add(Outputs(std::string("unexpected"))); }
};

TEST_F(DfuTest, ControlEvents) {
    auto c0 = served<Control00c0>(0x00C0);
    const u8 i0 = index;
    DfuCookieEvents cookies;
    cookies.listen(c0);
    responder->unexpected(i0, 0, 5, {0xAA, 0xBB});
    responder->unexpected(i0, 2, 5, {0xAA, 0xBB});
    responder->event(i0, 1, {0xAA, 0xBB});
    responder->unexpected(i0, 1, 5, {0x12, 0x34});

    auto c3 = served<Control00c3>(0x00C3);
    TimeoutEvents timeouts;
    timeouts.listen(c3);
    responder->event(index, 1, {});
    responder->event(index, 0, {});
    responder->event(index, 0, Bytes(16, 0xFF));

    auto c1 = served<Control00c1>(0x00C1);
    SilentEvents silent;
    silent.listen(c1);
    responder->event(index, 0, {0x01});
    responder->unexpected(index, 1, 5, {0x01});

    ASSERT_TRUE(cookies.wait_for(1));
    ASSERT_TRUE(timeouts.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(cookies.texts(), (std::vector<std::string>{Outputs(5, 0x1234).text()}));
    EXPECT_EQ(cookies.jobs(),
              (std::vector<std::string>{"IFeature00c0DFUControl::ConfigReport::onCookieSet"}));
    EXPECT_EQ(timeouts.jobs(),
              std::vector<std::string>(2, "Feature00c3DFUControl::Events::onDfuTimeoutEvent"));
    EXPECT_TRUE(silent.texts().empty());
}

const SharedRow kDfuControlRows[] = {
    {"EnterDfu", 0x00C0, 0,
     [](Feature& f) {
         return Outcome{as<Control00c0>(f).EnterDfu(), {}, {}};
     }},
    {"GetDfuControl", 0x00C1, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Control00c1>(f).GetDfuControl(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetDfuControl", 0x00C1, 1,
     [](Feature& f) {
         return Outcome{as<Control00c1>(f).SetDfuControl(1, 2, 3, 4), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(DfuControl, SharedBehaviourTest, ::testing::ValuesIn(kDfuControlRows),
                         SharedBehaviourTest::name_of);

const SharedRow kDfuReadRows[] = {
    {"GetDfuControl", 0x00C2, 0,
     [](Feature& f) {
         bool v = true;
         Outputs before(v);
         const bool ok = as<Control00c2>(f).GetDfuControl(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetDfuControl", 0x00C3, 0,
     [](Feature& f) {
         u8 a = 7, b = 7, c = 7, d = 7;
         Bytes tail{7};
         Outputs before(a, b, c, d, tail);
         const bool ok = as<Control00c3>(f).GetDfuControl(&a, &b, &c, &d, &tail);
         return Outcome{ok, before, Outputs(a, b, c, d, tail)};
     }},
};
INSTANTIATE_TEST_SUITE_P(DfuControl, FailureBecomesOneTest, ::testing::ValuesIn(kDfuReadRows),
                         SharedBehaviourTest::name_of);

// ---- 0x00D0 ----

TEST_F(DfuTest, PacketIndexPicksFunctionAndNumber) {
    auto dfu = served<Dfu>(0x00D0);
    for (u8 function = 0; function < 4; ++function)
        responder->payload(index, function, {0x00, 0x00, 0x00, 0x07, function});
    struct Case {
        u32 index;
        u8 function;
        u32 number;
    };
    const Case cases[] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 3},
                          {3, 0, 4}, {4, 1, 5}, {0xFFFFFFFF, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const std::size_t before = responder->count(index, c.function);
        Result r = dfu->DfuCmdDataResultAsync(c.index, {0xA0, 0xA1}).get();
        EXPECT_EQ(r.packet_number, c.number);
        EXPECT_EQ(r.status, c.function);
        // The whole payload, its first four bytes too.
        ASSERT_GE(r.payload.size(), 16u);
        EXPECT_EQ(Bytes(r.payload.begin(), r.payload.begin() + 5), (Bytes{0, 0, 0, 7, c.function}));
        EXPECT_EQ(responder->count(index, c.function), before + 1);
        EXPECT_EQ(responder->requests(index, c.function).back(), request(c.function, {0xA0, 0xA1}));
    }
}

TEST_F(DfuTest, StartSendsTheWholePacketOnFunctionFour) {
    auto dfu = served<Dfu>(0x00D0);
    responder->payload(index, 4, {0x01, 0x02, 0x03, 0x04, 0x09, 0x0A});
    const Bytes packet{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Result r = dfu->DfuStartAsync(packet).get();
    EXPECT_EQ(r.packet_number, 0u);
    EXPECT_EQ(r.status, 9u);
    EXPECT_EQ(responder->requests(index, 4).back(), request(4, packet));
    EXPECT_EQ(responder->requests(index, 4).back()[0], 0x11);

    u32 status = 0;
    EXPECT_TRUE(dfu->DfuStart({0x01}, &status, nullptr));
    EXPECT_EQ(status, 9u);
    Bytes payload;
    EXPECT_TRUE(dfu->DfuStart({0x01}, &status, &payload));
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 6), (Bytes{1, 2, 3, 4, 9, 10}));

    auto& fixed = dynamic_cast<Feature00d0DFU&>(*dfu);
    responder->payload(index, 2, {0, 0, 0, 0, 0x42});
    payload.clear();
    EXPECT_TRUE(fixed.DfuCmdData2({0x05}, &status, &payload));
    EXPECT_EQ(status, 0x42u);
    EXPECT_EQ(responder->requests(index, 2).back(), request(2, {0x05}));
}

struct DfuStatusEvents : EventLog<IIFeature00d0DFU::Report> {
    void onDfuStatus(unsigned int number, Bytes payload) override {
        add(Outputs(
            number,
            Bytes(payload.begin(), payload.begin() + std::min<std::size_t>(5, payload.size())),
            payload.size() >= 16));
    }
};

TEST_F(DfuTest, CommandDataIsPublishedAndFailuresPublishNothing) {
    auto dfu = served<Dfu>(0x00D0);
    DfuStatusEvents events;
    events.listen(dfu);
    responder->payload(index, 2, {0, 0, 0, 1, 0x03});
    ASSERT_NO_THROW(dfu->DfuCmdDataAsync(5, {0x10}).get());
    responder->error(index, 3, Kxp20Error::NotAllowed);
    EXPECT_THROW(dfu->DfuCmdDataAsync(6, {0x11}).get(), TarnicExceptionKxp20NotAllowed);
    EXPECT_FALSE(dfu->DfuCmdData(6, {0x11}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    // Status messages of the device, whatever their function.
    responder->event(index, 9, {0x00, 0x00, 0x01, 0x2C, 0x05});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(6, Bytes{0, 0, 0, 1, 3}, true).text(),
                                        Outputs(300, Bytes{0, 0, 1, 0x2C, 5}, true).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(2, "IFeature00d0DFU::Report::onDfuStatus"));
}

TEST_F(DfuTest, RestartWaitsForTheWriteOnly) {
    auto dfu = served<Dfu>(0x00D0);
    responder->silence(index, 5);
    EXPECT_TRUE(dfu->DfuRestart(0x01));
    ASSERT_TRUE(eventually([&] { return responder->count(index, 5) == 1; }));
    EXPECT_EQ(responder->requests(index, 5).front(), request(5, {0x01}));
}

// A packet longer than the device's output report is not written.
TEST_F(DfuTest, OverLongPacketFailsInTheWrite) {
    auto dfu = served<Dfu>(0x00D0);
    responder->payload(index, 4, {});
    u32 status = 7;
    EXPECT_FALSE(dfu->DfuStart(Bytes(17, 0x5A), &status, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
    EXPECT_EQ(status, 7u);
    EXPECT_EQ(responder->answered(index, 4), 0u);
    EXPECT_TRUE(dfu->DfuStart(Bytes(16, 0x5A), &status, nullptr));
}

TEST_F(DfuTest, SynchronousFormsWithAGoneDevice) {
    auto dfu = served<Dfu>(0x00D0);
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    u32 status = 7;
    Bytes payload{7};
    EXPECT_FALSE(dfu->DfuStart({1}, &status, &payload));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(Outputs(status, payload), Outputs(7, Bytes{7}));
    EXPECT_FALSE(dfu->DfuCmdData(0, {1}));
    EXPECT_FALSE(dfu->DfuRestart(1));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_FALSE(dynamic_cast<Feature00d0DFU&>(*dfu).DfuCmdData0({1}, &status, &payload));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
}

} // namespace
} // namespace tarnic::test
