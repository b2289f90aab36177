#include <gtest/gtest.h>

#include <vector>

#include "features/feature.h"
#include "manager/manager_fixture.h"
#include "support/sim_tessaran_device.h"

namespace tarnic::test {
namespace {

using TessaranTest = ManagerTest;

SimTessaranDevice::Options tessaran_options(bool length_flag) {
    SimTessaranDevice::Options options;
    options.device = sim_options("sim:tessaran#1", 0xB012);
    options.length_flag = length_flag;
    return options;
}

// Features 0x0001 and 0x0005 sit at indexes the firmware gives; their replies
// are longer than one fragment.
TEST_F(TessaranTest, ADeviceWithAnEntrySpeaksThroughTheTransportAndPacketLayer) {
    for (bool length_flag : {true, false}) {
        SCOPED_TRACE(length_flag);
        auto sim = SimTessaranDevice::create(tessaran_options(length_flag));
        ASSERT_TRUE(wait_result(manager->config_set_blob_async(sim->product_id(), sim->blob())));
        seam.bus->add_device(sim);
        start();
        ASSERT_TRUE(events->wait_for("arrival sim:tessaran#1", 1));
        auto device = events->last_device();
        ASSERT_TRUE(device);
        auto feature_set = device->feature_by_id(0x0001);
        ASSERT_TRUE(feature_set);
        EXPECT_EQ(device->protocol(), static_cast<u32>(ProtocolKind::Tessaran));
        EXPECT_GT(device->feature_count(), 2u);
        EXPECT_EQ(sim->framing_errors(), 0u);
        ASSERT_FALSE(sim->messages().empty());
        // The firmware saw whole requests as the device made them: after the
        // report id and device index, the root feature's lookup of 0x0001
        // with the manager's software id, and nothing more.
        const std::vector<Byte> lookup{0x00, static_cast<Byte>(manager->software_id()), 0x00, 0x01};
        bool looked_up = false;
        for (const auto& message : sim->messages())
            if (message.size() > 2 &&
                std::vector<Byte>(message.begin() + 2, message.end()) == lookup)
                looked_up = true;
        EXPECT_TRUE(looked_up);

        seam.bus->unplug("sim:tessaran#1");
        ASSERT_TRUE(events->wait_for("removal sim:tessaran#1", 1));
        release(manager);
        manager = SimDeviceManager::create();
        events = std::make_shared<ManagerEvents>();
        events->listen(manager);
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
    }
}

TEST_F(TessaranTest, AnAnswerMissingAFragmentIsAskedAgain) {
    auto sim = SimTessaranDevice::create(tessaran_options(true));
    ASSERT_TRUE(wait_result(manager->config_set_blob_async(sim->product_id(), sim->blob())));
    seam.bus->add_device(sim);
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:tessaran#1", 1));
    auto device = events->last_device();
    ASSERT_TRUE(device);
    auto feature_set = device->feature_by_id(0x0001);
    ASSERT_TRUE(feature_set);

    const Byte index = static_cast<Byte>(feature_set->feature_index());
    std::vector<Byte> reply;
    for (auto fault : {SimTessaranDevice::Fault::Drop, SimTessaranDevice::Fault::Oversize}) {
        const std::size_t before = sim->messages().size();
        sim->inject(fault);
        // The answer, two fragments long, never comes whole; after the reply
        // time-out the request is sent again and that answer is.
        EXPECT_TRUE(device->send_request({0x11, 0xFF, index, 0x1A}, reply, 0, {}));
        EXPECT_GE(sim->messages().size(), before + 2);
        ASSERT_GE(reply.size(), 4u);
        EXPECT_EQ(reply[2], index);
    }
}

} // namespace
} // namespace tarnic::test
