/*
 * Checks an AdapterDevice from both sides: events raised on the inner RecordingDevice have to
 * reach the adapter's listeners, and calls made on the adapter have to be answered by the inner
 * device. The fixture wraps a fresh inner device for each test, and DeviceEvents records what a
 * listener hears. The subscriber counts of the inner device show when the adapter follows it and
 * when it has let go.
 */
#include <gtest/gtest.h>

#include "transport/adapter_device.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {
namespace {

class PlainAdapter : public AdapterDevice {
public:
    explicit PlainAdapter(std::shared_ptr<IHardwareDevice> inner)
        : AdapterDevice(std::move(inner)) {}
};

using HW = IIHardwareDevice;

struct AdapterTest : ::testing::Test {
    std::shared_ptr<RecordingDevice> inner = std::make_shared<RecordingDevice>();
    // Declared after inner because members are initialised in order and this one is built from it.
    std::shared_ptr<PlainAdapter> adapter = std::make_shared<PlainAdapter>(inner);
};

TEST_F(AdapterTest, FollowsTheInnerDeviceOnlyOnceSomebodyListens) {
    EXPECT_EQ(inner->Producer<HW::Read>::subscriber_count(), 0u);
    // Nobody listens yet, so this report must be lost: the later check for exactly one read would
    // fail if it were kept and replayed.
    inner->read({0x11, 0x01});

    DeviceEvents first, second;
    first.listen_reads(adapter);
    second.listen_reads(adapter);
    // Two subscribers to the adapter, one subscription to the inner device.
    EXPECT_EQ(inner->Producer<HW::Read>::subscriber_count(), 1u);
    // Following is per event kind: listening to reads alone must not subscribe the adapter to
    // connects.
    EXPECT_EQ(inner->Producer<HW::Connect>::subscriber_count(), 0u);

    inner->read({0x11, 0x02, 0x03}, 5);
    for (DeviceEvents* events : {&first, &second}) {
        ASSERT_EQ(events->reads.size(), 1u);
        EXPECT_EQ(events->reads[0].report, (Bytes{0x11, 0x02, 0x03}));
        EXPECT_EQ(events->reads[0].error, 5u);
        // The length is that of the report, three bytes here, and stays apart from the error value
        // 5 passed beside it.
        EXPECT_EQ(events->reads[0].length, 3u);
        EXPECT_EQ(events->jobs(), (std::vector<std::string>{"AdapterDevice::Read::onRead"}));
    }
}

TEST_F(AdapterTest, RepublishesEveryEventAsItsOwn) {
    DeviceEvents events;
    events.listen(adapter);
    inner->connect(true);
    inner->fast_disconnect();
    inner->traffic({0x10, 0xFF});
    ASSERT_EQ(events.connected.size(), 1u);
    // The adapter is the device, not the one behind it.
    EXPECT_EQ(events.connected[0], std::static_pointer_cast<IHardwareDevice>(adapter));
    EXPECT_EQ(events.fast_disconnects, 1);
    EXPECT_EQ(events.traffic, (std::vector<Bytes>{{0x10, 0xFF}}));
    // Jobs are expected in the order the events were raised; traffic arrives under the Write name.
    EXPECT_EQ(events.jobs(),
              (std::vector<std::string>{"AdapterDevice::Connect::onConnect",
                                        "AdapterDevice::FastDisconnect::onFastDisconnect",
                                        "AdapterDevice::Write::onWrite"}));
}

TEST_F(AdapterTest, AnswersWithTheInnerDevicesValues) {
    IIHardwareDevice& a = *adapter;
    EXPECT_EQ(a.path(), inner->path());
    EXPECT_EQ(a.product_id(), inner->product_id());
    EXPECT_EQ(a.hardware_type(), inner->hardware_type());
    EXPECT_EQ(a.report_length(), inner->report_length());
    EXPECT_EQ(a.protocol_kind(), inner->protocol_kind());
    EXPECT_EQ(a.reserved_2(1, 2, 3), 0u);
    EXPECT_EQ(failure_of(a.write({0x10, 0xFF, 0x01}, true)), ErrorCode::Success);
    EXPECT_EQ(inner->writes(), (std::vector<Bytes>{{0x10, 0xFF, 0x01}}));
}

TEST_F(AdapterTest, AGoneAdapterHearsNothingAndLeavesTheInnerDevice) {
    DeviceEvents events;
    events.listen(adapter);
    // Destroys the adapter only if listening took no owning reference; a listener that kept it
    // alive would fail the checks below.
    adapter.reset();
    inner->read({0x11, 0x01});
    inner->connect(true);
    EXPECT_TRUE(events.reads.empty());
    EXPECT_TRUE(events.connected.empty());
    EXPECT_EQ(inner->Producer<HW::Read>::subscriber_count(), 0u);
}

} // namespace
} // namespace tarnic::test
