#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_1800_1801_test_modes.h"
#include "features/feature_1802_1806_reset_properties.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using GenericTest = IFeature1800GenericTest;
using Manufacturing = IFeature1801ManufacturingMode;
using Reset = IFeature1802DeviceReset;
using DeviceProperties = IFeature1806ConfigurableDeviceProperties;

using TestModesTest = ResponderFeatureTest;

// ---- 0x1800 and 0x1801 ----

TEST_F(TestModesTest, SendTestNeedsTheEcho) {
    auto f = served<GenericTest>(0x1800);
    responder->payload(index, 0, {0x05, 0xAA, 0xBB});
    Bytes response{0x77};
    ASSERT_TRUE(f->SendTest(0x05, {0x01, 0x02}, &response));
    ASSERT_GE(response.size(), 16u);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 3), (Bytes{0x05, 0xAA, 0xBB}));
    EXPECT_TRUE(f->SendTest(0x05, {}, nullptr));
    EXPECT_EQ(responder->requests(index, 0),
              (std::vector<Bytes>{request(0, {0x05, 0x01, 0x02}), request(0, {0x05})}));

    responder->payload(index, 0, {0x06});
    response = {0x77};
    EXPECT_FALSE(f->SendTest(0x05, {}, &response));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(response, Bytes{0x77});
}

TEST_F(TestModesTest, SendCommandOnTheCallersFunction) {
    auto f = served<Manufacturing>(0x1801);
    responder->payload(index, 3, {0x42});
    Bytes response;
    ASSERT_TRUE(f->SendCommand(3, {0xAA}, &response));
    EXPECT_EQ(response.front(), 0x42);
    EXPECT_TRUE(f->SendCommand(3, {}, nullptr));
    EXPECT_EQ(responder->requests(index, 3), (std::vector<Bytes>{request(3, {0xAA}), request(3)}));

    // A function beyond the request's four bits is refused unsent.
    const std::size_t written = sim->write_count();
    response = {0x77};
    EXPECT_FALSE(f->SendCommand(16, {0xAA}, &response));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(response, Bytes{0x77});
    EXPECT_EQ(sim->write_count(), written);
}

struct GenericEvents : EventLog<IIFeature1800GenericTest::GenericResponse> {
    void onTestResponse(int function, const Bytes& payload) override {
        add(Outputs(function, payload.size(), payload.front()));
    }
};
struct ManufacturingEvents : EventLog<IIFeature1801ManufacturingMode::GenericResponse> {
    void onTestResponse(int function, const Bytes& payload) override {
        add(Outputs(function, payload.size(), payload.front()));
    }
};

TEST_F(TestModesTest, EveryEventIsForwarded) {
    auto g = served<GenericTest>(0x1800);
    GenericEvents generic;
    generic.listen(g);
    responder->event(index, 0, {0x01});
    responder->event(index, 15, {0x02});
    auto m = served<Manufacturing>(0x1801);
    ManufacturingEvents manufacturing;
    manufacturing.listen(m);
    responder->event(index, 7, {0x03});
    ASSERT_TRUE(generic.wait_for(2));
    ASSERT_TRUE(manufacturing.wait_for(1));
    EXPECT_EQ(generic.texts(),
              (std::vector<std::string>{Outputs(0, 16, 1).text(), Outputs(15, 16, 2).text()}));
    EXPECT_EQ(generic.jobs(), std::vector<std::string>(
                                  2, "Feature1800GenericTest::GenericResponse::onTestResponse"));
    EXPECT_EQ(manufacturing.texts(), (std::vector<std::string>{Outputs(7, 16, 3).text()}));
    EXPECT_EQ(manufacturing.jobs(),
              (std::vector<std::string>{
                  "Feature1801ManufacturingMode::GenericResponse::onTestResponse"}));
}

// ---- 0x1802 ----

TEST_F(TestModesTest, ResetLeavesItsOutcomeInTheLastError) {
    auto f = served<Reset>(0x1802);
    responder->payload(index, 0, {});
    set_last_error(ErrorCode::NoResponse);
    f->ResetDevice();
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    responder->error(index, 0, Kxp20Error::HwError);
    f->ResetDevice();
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(responder->requests(index, 0).back(), request(0));
}

// ---- 0x1806 ----

using PropertiesTest = ResponderFeatureTest;

TEST_F(PropertiesTest, WriteDataInChunks) {
    auto f = served<DeviceProperties>(0x1806);
    responder->payload(index, 1, {});
    const Bytes data = counting(40, 0x10);
    ASSERT_TRUE(f->WriteData(0, data, 0));
    auto chunk = [&](Byte offset, std::size_t from, std::size_t n) {
        Bytes p{offset};
        p.insert(p.end(), data.begin() + from, data.begin() + from + n);
        return request(1, p);
    };
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{chunk(0x00, 0, 15), chunk(0x0F, 15, 15), chunk(0x1E, 30, 10)}));

    responder->clear(index);
    responder->payload(index, 1, {});
    struct Case {
        u8 offset;
        std::size_t length;
        std::vector<Byte> offsets;
    };
    // Each chunk starts where the one before ended.
    const Case cases[] = {{0, 15, {0x00}},       {7, 0, {0x07}},
                          {5, 20, {0x05, 0x14}}, {200, 31, {200, 215, 230}},
                          {255, 15, {255}},      {240, 16, {240, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::size_t before = responder->count(index, 1);
        ASSERT_TRUE(f->WriteData(c.offset, counting(c.length), 0));
        const auto written = responder->requests(index, 1);
        ASSERT_EQ(written.size(), before + c.offsets.size());
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(written[before + i][4], c.offsets[i]);
    }
}

TEST_F(PropertiesTest, WriteDataStopsAtAFailedChunkAndRefusesOffsetsPastAByte) {
    auto f = served<DeviceProperties>(0x1806);
    responder->payload(index, 1, {});
    responder->error(index, 1, {0x0F}, Kxp20Error::NotAllowed);
    EXPECT_FALSE(f->WriteData(0, counting(40), 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->count(index, 1), 2u);

    const std::size_t written = sim->write_count();
    for (auto [offset, length] : {std::pair<u8, std::size_t>{0, 271}, {241, 16}, {255, 16}}) {
        EXPECT_FALSE(f->WriteData(offset, counting(length), 0));
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    }
    EXPECT_EQ(sim->write_count(), written);
}

TEST_F(PropertiesTest, SetLengthIsClampedToTheMaximum) {
    auto f = served<DeviceProperties>(0x1806);
    responder->payload(index, 0, {0x20});
    responder->payload(index, 2, {});
    EXPECT_TRUE(f->SetLength(300));
    EXPECT_TRUE(f->SetLength(3));
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{request(2, {0x20}), request(2, {0x03})}));
    // The maximum is read once, then from the response cache.
    EXPECT_EQ(responder->count(index, 0), 1u);
}

TEST_F(PropertiesTest, SetLengthWithoutAMaximumSendsNothing) {
    auto f = served<DeviceProperties>(0x1806);
    responder->error(index, 0, Kxp20Error::Unsupported);
    u32 maximum = 9;
    EXPECT_FALSE(f->GetMaxLength(maximum));
    EXPECT_EQ(maximum, 0u);
    EXPECT_FALSE(f->SetLength(3));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Unsupported);
    EXPECT_EQ(responder->count(index, 2), 0u);
}

TEST_F(PropertiesTest, PropertyRecords) {
    auto f = served<DeviceProperties>(0x1806);
    responder->payload(index, 4, {});
    const Bytes d = counting(16, 0xA0);
    struct Case {
        u8 flag, low7;
        Byte sent;
    };
    for (const Case& c : {Case{1, 0x83, 0x83}, Case{2, 0x03, 0x03}, Case{0xFF, 0x7F, 0x7F}}) {
        ASSERT_TRUE(f->SetPropertyRecord(0x05, c.flag, c.low7, d));
        Bytes expected{0x05, c.sent};
        expected.insert(expected.end(), d.begin(), d.begin() + 14);
        EXPECT_EQ(responder->requests(index, 4).back(), request(4, expected));
    }
    ASSERT_TRUE(f->SetPropertyRecord(0x01, 0, 0, {0xEE}));
    Bytes short_data{0x01, 0x00, 0xEE};
    short_data.resize(16, 0);
    EXPECT_EQ(responder->requests(index, 4).back(), request(4, short_data));

    Bytes reply{0x09, 0x81};
    const Bytes data = counting(14, 0x30);
    reply.insert(reply.end(), data.begin(), data.end());
    responder->payload(index, 5, reply);
    u32 byte0 = 0x12, low7 = 0x05;
    u8 flag = 1;
    Bytes out(16, 0xEE);
    ASSERT_TRUE(f->GetPropertyRecord(byte0, flag, low7, out));
    EXPECT_EQ(responder->requests(index, 5).back(), request(5, {0x12, 0x85}));
    EXPECT_EQ(Outputs(byte0, flag, low7), Outputs(9, 1, 1));
    Bytes expected = data;
    expected.insert(expected.end(), {0xEE, 0xEE});
    EXPECT_EQ(out, expected);
    Bytes empty;
    ASSERT_TRUE(f->GetPropertyRecord(byte0, flag, low7, empty));
    EXPECT_EQ(empty, data);
}

const SharedRow kTestModeRows[] = {
    {"SendTest", 0x1800, 0,
     [](Feature& f) {
         Bytes r{7};
         Outputs before(r);
         const bool ok = as<GenericTest>(f).SendTest(0, {}, &r);
         return Outcome{ok, before, Outputs(r)};
     }},
    {"SendCommand", 0x1801, 2,
     [](Feature& f) {
         Bytes r{7};
         Outputs before(r);
         const bool ok = as<Manufacturing>(f).SendCommand(2, {1}, &r);
         return Outcome{ok, before, Outputs(r)};
     }},
    {"GetMaxLength",
     0x1806,
     0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<DeviceProperties>(f).GetMaxLength(v);
         return Outcome{ok, before, Outputs(v)};
     },
     {},
     Differs::PresetsOutputs,
     Outputs(0)},
    {"WriteData", 0x1806, 1,
     [](Feature& f) {
         return Outcome{as<DeviceProperties>(f).WriteData(0, {1, 2}, 0), {}, {}};
     }},
    {"SetLength", 0x1806, 2,
     [](Feature& f) {
         return Outcome{as<DeviceProperties>(f).SetLength(1), {}, {}};
     },
     [](SimResponder& r, u8 index) { r.payload(index, 0, {0x10}); }},
    {"SetValue", 0x1806, 3,
     [](Feature& f) {
         return Outcome{as<DeviceProperties>(f).SetValue(1), {}, {}};
     }},
    {"SetPropertyRecord", 0x1806, 4,
     [](Feature& f) {
         return Outcome{as<DeviceProperties>(f).SetPropertyRecord(1, 1, 1, {}), {}, {}};
     }},
    {"GetPropertyRecord", 0x1806, 5,
     [](Feature& f) {
         u32 b = 7, l = 7;
         u8 flag = 7;
         Bytes d{7};
         Outputs before(b, flag, l, d);
         const bool ok = as<DeviceProperties>(f).GetPropertyRecord(b, flag, l, d);
         return Outcome{ok, before, Outputs(b, flag, l, d)};
     }},
};
INSTANTIATE_TEST_SUITE_P(TestModesAndProperties, SharedBehaviourTest,
                         ::testing::ValuesIn(kTestModeRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
