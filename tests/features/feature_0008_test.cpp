#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "async/error_record.h"
#include "features/feature_0008_keep_alive.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;

constexpr u16 k0008Id = 0x0008;

class KeepAliveTest : public test::DeviceFeatureTest {
protected:
    void make_feature() {
        make();
        test::SimFeature f{k0008Id, 0, 0, {}};
        f.functions[0] = [](const SimCall&) {
            return SimAnswer::payload({0x01, 0x02, 0xA0, 0xB0});
        };
        // Echoes its parameter high byte first.
        f.functions[1] = [](const SimCall& c) {
            return SimAnswer::payload({c.param(1), c.param(0)});
        };
        f.functions[2] = [](const SimCall&) { return SimAnswer::payload(); };
        index = sim->firmware().add_feature(std::move(f));
        feature = feature_of<IFeature0008SwitchAndKeepAlive>(k0008Id);
        ASSERT_TRUE(feature);
    }

    u8 index = 0;
    std::shared_ptr<IFeature0008SwitchAndKeepAlive> feature;
};

TEST_F(KeepAliveTest, RegisteredForKxp20) {
    make();
    auto made = FeatureRegistry::create_feature(k0008Id, 4, device, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0008SwitchAndKeepAlive>(made));
}

TEST_F(KeepAliveTest, InfoIsTwoBigEndianValues) {
    make_feature();
    u16 first = 0, second = 0;
    ASSERT_TRUE(feature->GetKeepAliveInfo(&first, &second));
    EXPECT_EQ(first, 0x0102);
    EXPECT_EQ(second, 0xA0B0);
    const std::size_t before = sim->request_count(index, 0);
    EXPECT_TRUE(feature->GetKeepAliveInfo(nullptr, nullptr));
    EXPECT_EQ(sim->request_count(index, 0), before + 1);
}

TEST_F(KeepAliveTest, SetSendsLowByteFirstAndReadsHighByteFirst) {
    make_feature();
    u16 reply = 0;
    ASSERT_TRUE(feature->SetKeepAlive(0x1234, &reply));
    EXPECT_EQ(reply, 0x1234);
    const auto writes = written_to(index);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_GE(writes[0].size(), 6u);
    EXPECT_EQ(writes[0][3] >> 4, 1);
    EXPECT_EQ(writes[0][4], 0x34);
    EXPECT_EQ(writes[0][5], 0x12);
    EXPECT_TRUE(feature->SetKeepAlive(7, nullptr));
}

TEST_F(KeepAliveTest, KeepAliveSendsFunctionTwo) {
    make_feature();
    EXPECT_TRUE(feature->KeepAlive());
    EXPECT_EQ(sim->request_count(index, 2), 1u);
}

TEST_F(KeepAliveTest, ErrorRepliesFailAndLeaveOutputs) {
    make_feature();
    for (u8 fn = 0; fn < 3; ++fn)
        sim->firmware().set_handler(k0008Id, fn,
                                    [](const SimCall&) { return SimAnswer::error(8); });
    u16 first = 5, second = 6, reply = 7;
    EXPECT_FALSE(feature->GetKeepAliveInfo(&first, &second));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_FALSE(feature->SetKeepAlive(1, &reply));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_FALSE(feature->KeepAlive());
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 6);
    EXPECT_EQ(reply, 7);
}

} // namespace
} // namespace tarnic
