/*
 * Checks that a CombinerDevice forgets a listener when following its member throws during the
 * subscribe. The member refuses once, so the same device is then used by a second listener, which
 * must be served normally.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "transport/combiner_device.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {
namespace {

// A member whose Read subscribe fails once, as a member whose reader cannot
// start does.
class RefusingMember : public RecordingDevice {
public:
    void subscribe(IIHardwareDevice::Read* subscriber, executor ex) override {
        // The flag is cleared before the throw, and nothing has been registered by then, so the
        // next subscribe goes through to the base.
        if (std::exchange(refuses, false)) throw std::runtime_error("member cannot be followed");
        Producer<IIHardwareDevice::Read>::subscribe(subscriber, std::move(ex));
    }
    bool refuses = true;
};

TEST(CombinerSubscribeFailure, AListenerWhoseSubscribeFailedHearsNothingOnceGone) {
    auto member = std::make_shared<RefusingMember>();
    auto device = std::make_shared<CombinerDevice>(nullptr, member);
    {
        auto unlucky = std::make_shared<DeviceEvents>();
        EXPECT_THROW(unlucky->listen_reads(device), std::runtime_error);
        // The throw must leave no entry behind, since the listener is destroyed at the end of this
        // block and the next report would otherwise be delivered to it.
        EXPECT_EQ(device->Producer<IIHardwareDevice::Read>::subscriber_count(), 0u);
    }
    // The listener is gone; the member's next report reaches nobody.
    member->read({0x11, 0xFF, 0x01});

    auto later = std::make_shared<DeviceEvents>();
    later->listen_reads(device);
    EXPECT_EQ(device->Producer<IIHardwareDevice::Read>::subscriber_count(), 1u);
    member->read({0x11, 0xFF, 0x02});
    // Only the report ending in 0x02 is expected; the one ending in 0x01 came before this
    // listener.
    EXPECT_EQ(later->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x02}}));
    later.reset();
    EXPECT_EQ(device->Producer<IIHardwareDevice::Read>::subscriber_count(), 0u);
}

} // namespace
} // namespace tarnic::test
