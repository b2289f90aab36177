#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_0000_root.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;
using test::SimProtocol;
using test::SimRule;

class RootFeatureTest : public test::DeviceFeatureTest {
protected:
    std::shared_ptr<IFeature0000Root> root() { return feature_of<IFeature0000Root>(0x0000); }
};

TEST(RootFeatureDecodingTest, GetFeatureAndTargetSwRecords) {
    struct Case {
        Bytes payload;
        u32 index;
        bool f7, f6, f5;
        u32 version;
    };
    const Case cases[] = {
        {{0x05, 0xE0, 0x02}, 5, true, true, true, 2},
        {{0x05, 0x40, 0x02}, 5, false, true, false, 2},
        {{0x05, 0x20, 0x02, 0xFF}, 5, false, false, true, 2},
        {{0x07}, 7, false, false, false, 0},
        {{}, 0, false, false, false, 0},
    };
    for (const Case& c : cases) {
        const auto r = Feature0000Root::decode_get_feature(c.payload);
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.type_flag_7, c.f7);
        EXPECT_EQ(r.type_flag_6, c.f6);
        EXPECT_EQ(r.type_flag_5, c.f5);
        EXPECT_EQ(r.version, c.version);
    }
    EXPECT_EQ(Feature0000Root::decode_target_sw({}).byte0, 0u);
    EXPECT_EQ(Feature0000Root::decode_target_sw({}).byte1, 0u);
    EXPECT_EQ(Feature0000Root::decode_target_sw({4, 2, 9}).byte0, 4u);
    EXPECT_EQ(Feature0000Root::decode_target_sw({4, 2, 9}).byte1, 2u);
}

TEST_F(RootFeatureTest, GetFeatureAsksWithAProbeFirst) {
    make();
    sim->firmware().add_feature(test::SimFeature{0x8070, 0x40, 3, {}});
    auto r = root();
    ASSERT_TRUE(r);
    const std::size_t before = sim->write_count();
    const auto found = r->GetFeature_Async(0x8070, 0).get();
    EXPECT_EQ(found.index, *sim->firmware().index_of(0x8070));
    EXPECT_FALSE(found.type_flag_7);
    EXPECT_TRUE(found.type_flag_6);
    EXPECT_FALSE(found.type_flag_5);
    EXPECT_EQ(found.version, 3u);

    const auto writes = sim->writes();
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before].report[3] >> 4, 1) << "the probe";
    EXPECT_EQ(writes[before + 1].report, (Bytes{0x10, 0xFF, 0x00, 0x0A, 0x80, 0x70}));

    // Absent: index 0; the synchronous form with no out-parameters.
    EXPECT_EQ(r->GetFeature_Async(0x1234, 0).get().index, 0u);
    EXPECT_TRUE(r->GetFeature(0x0003, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    u32 index = 99;
    u32 version = 99;
    bool f7 = true;
    EXPECT_TRUE(r->GetFeature(0x0003, &index, &f7, nullptr, nullptr, &version, 1));
    EXPECT_EQ(index, *sim->firmware().index_of(0x0003));
}

TEST_F(RootFeatureTest, TargetSwTellsTheProtocol) {
    make();
    auto r = root();
    ASSERT_TRUE(r);
    // A device that refuses the root's function: false with its error.
    sim->add_rule(SimRule::error_reply(test::Kxp20Error::InvalidFunctionId).on(0, 1));
    EXPECT_FALSE(r->TargetSw(nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidFunctionId);

    sim->clear_rules();
    sim->firmware().set_protocol_version(4, 5);
    u8 major = 0;
    u32 minor = 9;
    EXPECT_TRUE(r->TargetSw(&major, &minor));
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 5u);
    EXPECT_EQ(written_to(0).back(), (Bytes{0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}));

    // TargetSw is cacheable, and so is PingReply(0), its twin: answered
    // without a write. PingReply with another value is not.
    const std::size_t writes = sim->write_count();
    u8 out0 = 0;
    EXPECT_TRUE(r->PingReply(0, &out0, nullptr, nullptr));
    EXPECT_EQ(out0, 4);
    EXPECT_EQ(sim->write_count(), writes);
    EXPECT_TRUE(r->PingReply(7, nullptr, nullptr, nullptr));
    EXPECT_TRUE(r->PingReply(7, nullptr, nullptr, nullptr));
    EXPECT_EQ(sim->write_count(), writes + 2);
}

TEST_F(RootFeatureTest, PingParametersPerProtocol) {
    struct Case {
        SimProtocol protocol;
        Bytes sent;
    };
    const Case cases[] = {
        {SimProtocol::Kxp20, {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}},
        {SimProtocol::Tessaran, {0x10, 0xFF, 0x00, 0x1A, 0x5A, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        make(c.protocol);
        auto r = root();
        ASSERT_TRUE(r);
        EXPECT_EQ(test::failure_of(r->Ping_Async(0x5A)), ErrorCode::Success);
        EXPECT_EQ(written_to(0).back(), c.sent);
        // The synchronous ping sends the KXP++ 2.0 form under both protocols.
        EXPECT_TRUE(r->Ping(0x5A)) << last_error_text();
        EXPECT_EQ(written_to(0).back(), (Bytes{0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}));
        TearDown();
        SetUp();
    }
}

TEST_F(RootFeatureTest, PingWithAnotherEcho) {
    make();
    expect_no_answer();
    auto r = root();
    ASSERT_TRUE(r);
    // Under KXP++ 2.0 an answer with another echo is no answer at all.
    const Bytes other_echo = {0x11, 0xFF, 0x00, 0x1A, 0x02, 0x00, 0x5B, 0, 0, 0,
                              0,    0,    0,    0,    0,    0,    0,    0, 0, 0};
    sim->add_rule(SimRule::replace({other_echo}).on(0, 1));
    EXPECT_EQ(test::failure_of(r->Ping_Async(0x5A)), ErrorCode::NoResponse);

    // The synchronous ping asks for the echo in payload byte 2 under both
    // protocols: a Tessaran device that echoes in another byte never
    // answers it.
    TearDown();
    SetUp();
    make(SimProtocol::Tessaran);
    expect_no_answer();
    r = root();
    ASSERT_TRUE(r);
    sim->firmware().set_handler(0x0000, 1, [](const SimCall& c) {
        return SimAnswer::payload({c.param(2), 0, 0});
    });
    EXPECT_FALSE(r->Ping(0x5A));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
}

TEST_F(RootFeatureTest, PingReplyGivesThePayload) {
    make();
    sim->firmware().set_protocol_version(4, 2);
    auto r = root();
    ASSERT_TRUE(r);
    u8 a = 0, b = 0, c = 0;
    EXPECT_TRUE(r->PingReply(7, &a, &b, &c));
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 7);
    EXPECT_TRUE(r->PingReply(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(written_to(0).back(), (Bytes{0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}));
    const Bytes payload = r->PingReply_Async(9).get();
    ASSERT_EQ(payload.size(), 16u);
    EXPECT_EQ(payload[2], 9);
}

TEST_F(RootFeatureTest, PingReplySupersedesWaitingPingsOfTheSameNibble) {
    struct Case {
        Byte last;
        ErrorCode middle;
    };
    // Behind a first waiting ping (never rewritten, as the queue's front),
    // a second waiting look-alike of the same nibble is cancelled.
    const Case cases[] = {{0x13, ErrorCode::RequestCancelled}, {0x14, ErrorCode::Success}};
    for (const Case& c : cases) {
        make();
        auto r = root();
        ASSERT_TRUE(r);
        sim->hold_replies(true);
        auto in_flight = r->PingReply_Async(0x01);
        ASSERT_TRUE(test::eventually([&] { return sim->held_count() == 1; }));
        auto first = r->PingReply_Async(0x23);
        auto middle = r->PingReply_Async(0x33);
        auto last = r->PingReply_Async(c.last);
        sim->hold_replies(false);
        sim->release_held();
        EXPECT_EQ(test::failure_of(std::move(in_flight)), ErrorCode::Success);
        EXPECT_EQ(test::failure_of(std::move(first)), ErrorCode::Success);
        EXPECT_EQ(test::failure_of(std::move(middle)), c.middle);
        EXPECT_EQ(test::failure_of(std::move(last)), ErrorCode::Success);
        TearDown();
        SetUp();
    }
}

TEST_F(RootFeatureTest, RootOfAGoneDevice) {
    make();
    auto r = root();
    ASSERT_TRUE(r);
    std::weak_ptr<test::FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(test::eventually([&] { return weak.expired(); }));
    EXPECT_EQ(test::failure_of(r->GetFeature_Async(1, 0)), ErrorCode::DeviceRemoved);
    EXPECT_EQ(test::failure_of(r->Ping_Async(1)), ErrorCode::DeviceRemoved);
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(r->TargetSw(nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_FALSE(r->Ping(1));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
}

} // namespace
} // namespace tarnic
