// The failure cases of the operations that report every failed request as
// 1; the rows live in the classes' own test files (failure_code_table.h).
#include "features/failure_code_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarnic::test {
namespace {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FailureBecomesOneTest);

TEST_P(FailureBecomesOneTest, AnErrorReplyGivesFailure) {
    auto f = prepare_row();
    ASSERT_TRUE(f);
    responder->error(index, GetParam().function, Kxp20Error::NotAllowed);
    expect_failure(GetParam().call(*f));
}

TEST_P(FailureBecomesOneTest, AReplyForAnotherFunctionGivesFailure) {
    auto f = prepare_row();
    ASSERT_TRUE(f);
    responder->payload(index, GetParam().function, std::vector<Byte>(16, 0x11));
    const Byte function = GetParam().function;
    device->rewrite_reply = [function](std::vector<Byte>& reply) {
        if (reply.size() > 3 && (reply[3] >> 4) == function)
            reply[3] = static_cast<Byte>(reply[3] ^ 0x10);
    };
    expect_failure(GetParam().call(*f));
}

TEST_P(FailureBecomesOneTest, AGoneDeviceGivesFailure) {
    auto f = prepare_row();
    ASSERT_TRUE(f);
    const std::size_t written = sim->write_count();
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    expect_failure(GetParam().call(*f));
    EXPECT_EQ(sim->write_count(), written);
}

} // namespace
} // namespace tarnic::test
