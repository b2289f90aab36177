// The device subscribes to its hardware device's reads once. A write that
// expects a reply while another thread's subscribe is still on its way
// waits for that subscribe: its reply is read.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device/request_path_fixture.h"

namespace tarnic::test {
namespace {

class ReadSubscribeTest : public RequestPathTest {};

TEST_F(ReadSubscribeTest, AWriteWaitsForTheReadSubscribeUnderWay) {
    make();
    const Byte echo = add_echo_feature();
    // A reply lost here would fail the request at once.
    device->set_retry_policy(0, 0, 0);
    sim->hold_read_subscribe(true);

    // A raw write that expects a reply subscribes to the reads first and is
    // held before the hardware device takes the subscription in.
    std::thread raw([this] {
        wait_result(device->write_async(command(0x00, 1, {0x00, 0x00, 0x5A}), true));
    });
    const bool raw_held = sim->wait_read_subscribe_held();

    // A queued request meanwhile.
    auto queued = send(command(echo, 0, {0x02}));
    const bool reached = eventually(
        [&] { return device->read_subscribe_waiting() > 0 || !written_to(echo).empty(); });
    ASSERT_TRUE(sim->settle());
    sim->hold_read_subscribe(false);
    raw.join();
    ASSERT_TRUE(raw_held);
    ASSERT_TRUE(reached);

    ASSERT_TRUE(queued->wait());
    ASSERT_TRUE(queued->ok()) << static_cast<int>(queued->code());
    EXPECT_EQ(queued->value()[4], 0x02);
    EXPECT_EQ(written_to(echo).size(), 1u);
}

} // namespace
} // namespace tarnic::test
