#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "async/error_record.h"
#include "device/device_fixture.h"
#include "features/feature_0020_config_change.h"
#include "features/feature_1d4b_wireless_status.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Status = IIFeature1D4BWirelessStatus::Report;

struct WirelessStatusEvents : EventLog<Status> {
    void onWirelessStatusEvent(bool first, bool second, bool third) override {
        add(Outputs(first, second, third));
    }
};

class WirelessStatusTest : public ResponderFeatureTest {};

// Each flag is its byte equal to 1, whatever the function id.
TEST_F(WirelessStatusTest, EveryReportIsOneEvent) {
    const u8 index = serve(0x1D4B);
    auto f = feature_of<IFeature1D4BWirelessStatus>(0x1D4B);
    ASSERT_TRUE(f);
    // Before anyone listens: nothing, and nothing for the listener later.
    responder->event(index, 0, {1, 1, 1});
    ASSERT_TRUE(sim->settle());
    WirelessStatusEvents events;
    events.listen(f);
    struct Case {
        u8 function;
        Bytes payload;
        Outputs expected;
    };
    const Case cases[] = {
        {0, {0x01, 0x01, 0x01}, Outputs(true, true, true)},
        {0, {0x02, 0x01, 0x00}, Outputs(false, true, false)},
        {0, {0xFF, 0xFF, 0xFF}, Outputs(false, false, false)},
        {3, {0x01, 0x00, 0x01, 0x01}, Outputs(true, false, true)},
        {15, {0x00, 0x01, 0x00}, Outputs(false, true, false)},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        responder->event(index, c.function, c.payload);
        expected.push_back(c.expected.text());
    }
    ASSERT_TRUE(events.wait_for(expected.size()));
    EXPECT_EQ(events.texts(), expected);
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>(expected.size(),
                                       "Feature1D4BWirelessStatus::Report::onWirelessStatusEvent"));
}

TEST_F(WirelessStatusTest, WithoutSubscribersAReportSetsNoError) {
    serve(0x1D4B);
    auto f = feature_of<Feature>(0x1D4B);
    ASSERT_TRUE(f);
    set_last_error(ErrorCode::Success);
    f->dispatch_feature_report(0, Bytes(16, 1));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
}

// The device core behind a receiver subscribes to the feature and answers
// the second flag by reporting the link anew.
class WirelessReconfigurationTest : public DeviceFixture {
protected:
    void make_with_status(SimHardwareDevice::Options options) {
        make(std::move(options), false);
        index = sim->firmware().add_feature({0x1D4B, 0, 0, {}});
        listen();
        ASSERT_TRUE(device->connect());
        // Discovery, which subscribes the device core where it wants to.
        ASSERT_NE(device->feature_by_type_async(typeid(IFeature0020ConfigChange)).get(), nullptr);
        ASSERT_TRUE(manager->drain());
    }
    u32 status_subscribers() {
        auto f = std::dynamic_pointer_cast<IFeature1D4BWirelessStatus>(
            device->cached_feature_by_id(0x1D4B));
        return f ? f->Producer<Status>::subscriber_count() : 0;
    }

    u8 index = 0;
};

TEST_F(WirelessReconfigurationTest, SecondFlagReportsTheLinkAgain) {
    make_with_status(paired());
    ASSERT_TRUE(eventually([&] { return status_subscribers() == 1; }));
    const std::size_t before = events->size();
    sim->raise_event(index, 0, {0x00, 0x00, 0x01});
    sim->raise_event(index, 0, {0x01, 0x01, 0x00});
    const auto seen = events_after(before + 3);
    EXPECT_EQ(Events(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
              (Events{"disconnect", "connect", "connect(false)"}));
    EXPECT_EQ(device->state(), Device::kConnectReported);
    // Only the second report asked for it.
    ASSERT_TRUE(sim->settle());
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events->size(), before + 3);
}

TEST_F(WirelessReconfigurationTest, ADirectlyAttachedDeviceIsNotSubscribed) {
    make_with_status({});
    ASSERT_NE(device->feature_by_id(0x1D4B), nullptr);
    EXPECT_EQ(status_subscribers(), 0u);
    const std::size_t before = events->size();
    sim->raise_event(index, 0, {0x01, 0x01, 0x01});
    ASSERT_TRUE(sim->settle());
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events->size(), before);
}

} // namespace
} // namespace tarnic::test
