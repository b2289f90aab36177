// The failure behaviour every plain feature operation shares, once for all of
// them: the rows live in the classes' own test files (responder_fixture.h).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

// Every test of the suite needs at least one row; a class adds its own.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedBehaviourTest);

// The outputs after the failure: untouched, or what the row promises.
void expect_untouched(const SharedRow& row, const Outcome& o, bool gone = false) {
    EXPECT_FALSE(o.ok);
    if (row.differs == Differs::PresetsOutputs) {
        ASSERT_TRUE(row.promised) << "no preset given";
    }
    const std::optional<Outputs>& promised =
        gone && row.promised_when_gone ? row.promised_when_gone : row.promised;
    if (promised) {
        EXPECT_EQ(o.after, *promised) << "outputs other than promised";
    } else {
        EXPECT_EQ(o.after, o.before) << "outputs written on failure";
    }
}

TEST_P(SharedBehaviourTest, AFailedRequestPassesItsCodeOn) {
    const SharedRow& row = GetParam();
    auto f = prepare_row();
    ASSERT_TRUE(f);
    responder->error(index, row.function, Kxp20Error::NotAllowed);
    const Outcome o = row.call(*f);
    expect_untouched(row, o);
    if (!row.keeps_request_code) return;
    EXPECT_EQ(get_last_error().code, row.differs == Differs::CodeBecomesFailure
                                         ? ErrorCode::Failure
                                         : ErrorCode::Kxp20NotAllowed);
}

TEST_P(SharedBehaviourTest, AReplyForAnotherFunctionGivesFailure) {
    const SharedRow& row = GetParam();
    auto f = prepare_row();
    ASSERT_TRUE(f);
    responder->payload(index, row.function, std::vector<Byte>(16, 0x11));
    const Byte function = row.function;
    device->rewrite_reply = [function](std::vector<Byte>& reply) {
        if (reply.size() > 3 && (reply[3] >> 4) == function)
            reply[3] = static_cast<Byte>(reply[3] ^ 0x10);
    };
    const Outcome o = row.call(*f);
    expect_untouched(row, o);
    EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
}

TEST_P(SharedBehaviourTest, AGoneDeviceGivesDeviceRemoved) {
    const SharedRow& row = GetParam();
    auto f = prepare_row();
    ASSERT_TRUE(f);
    const std::size_t written = sim->write_count();
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    const Outcome o = row.call(*f);
    expect_untouched(row, o, true);
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(sim->write_count(), written);
}

} // namespace
} // namespace tarnic::test
