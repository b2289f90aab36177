#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "manager/manager_fixture.h"
#include "support/job_probe.h"
#include "support/sim_bus.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"
#include "transport/combiner_bus.h"
#include "transport/combiner_device.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {
namespace {

using HW = IIHardwareDevice;

SimHardwareDevice::Options piece(std::string path, u32 kind, u32 kinds, std::size_t length,
                                 std::string key = "sim:parent#1") {
    SimHardwareDevice::Options o;
    o.path = std::move(path);
    o.report_kind = kind;
    o.report_kinds = kinds;
    o.output_report_length = length;
    o.combine_key = std::move(key);
    return o;
}

struct CombinerDeviceTest : ::testing::Test {
    std::shared_ptr<SimBus> bus = SimBus::create();
    std::shared_ptr<SimHardwareDevice> short_piece =
        SimHardwareDevice::create(piece("sim:col#1", 1, 3, 7));
    std::shared_ptr<SimHardwareDevice> long_piece =
        SimHardwareDevice::create(piece("sim:col#2", 2, 3, 20));
    std::shared_ptr<CombinerDevice> device = std::make_shared<CombinerDevice>(bus, long_piece);
};

TEST_F(CombinerDeviceTest, AWriteGoesToTheFirstMemberLongEnough) {
    device->add_member(short_piece);
    Bytes report(20, 0x10);
    EXPECT_EQ(failure_of(device->write(report, true)), ErrorCode::Success);
    EXPECT_EQ(failure_of(device->write(Bytes(7, 0x10), true)), ErrorCode::Success);
    EXPECT_EQ(long_piece->write_count(), 1u);
    EXPECT_EQ(short_piece->write_count(), 1u);
    EXPECT_EQ(failure_of(device->write(Bytes(21, 0x11), false)),
              ErrorCode::WriteExceedsCollectionSize);
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);

    // A blocking write opens first; a failed open is its failure.
    device->close();
    short_piece->set_open_failure(ErrorCode::FailedToOpenDevice);
    EXPECT_EQ(failure_of(device->write(Bytes(7, 0x10), true)), ErrorCode::FailedToOpenDevice);
    // The open stopped at the member that failed.
    EXPECT_FALSE(long_piece->is_open());
}

TEST_F(CombinerDeviceTest, MembersAndCompleteness) {
    EXPECT_FALSE(device->is_complete());
    auto twin = SimHardwareDevice::create(piece("sim:col#9", 2, 3, 64));
    EXPECT_TRUE(device->add_member(twin));
    device->add_member(short_piece);
    EXPECT_TRUE(device->is_complete());
    std::vector<std::string> paths;
    device->paths(paths);
    // In ascending report kind; the later piece of kind 2 was ignored.
    EXPECT_EQ(paths, (std::vector<std::string>{"sim:col#1", "sim:col#2"}));

    EXPECT_FALSE(device->remove_member(long_piece));
    EXPECT_FALSE(device->is_complete());
    EXPECT_EQ(long_piece->close_count(), 1u);
    // The first member's key stays the device's path.
    EXPECT_EQ(device->path(), "sim:parent#1");
    EXPECT_EQ(device->combine_key(), "sim:parent#1");
    EXPECT_TRUE(device->remove_member(short_piece));

    auto none = std::make_shared<CombinerDevice>(
        bus, SimHardwareDevice::create(piece("sim:col#3", 0, 0, 20)));
    EXPECT_TRUE(none->remove_member(SimHardwareDevice::create(piece("sim:col#3", 0, 0, 20))));
    EXPECT_TRUE(none->is_complete());
}

TEST_F(CombinerDeviceTest, FollowsItsMembersWhileSomebodyListens) {
    auto first = std::make_shared<DeviceEvents>();
    auto second = std::make_shared<DeviceEvents>();
    first->listen_reads(device);
    second->listen_reads(device);
    EXPECT_EQ(long_piece->Producer<HW::Read>::subscriber_count(), 1u);
    // A member added while somebody listens is followed at once.
    device->add_member(short_piece);
    EXPECT_EQ(short_piece->Producer<HW::Read>::subscriber_count(), 1u);

    long_piece->open();
    short_piece->open();
    long_piece->inject({0x11, 0xFF, 0x01});
    short_piece->inject({0x10, 0xFF, 0x02});
    ASSERT_TRUE(eventually([&] { return second->read_reports().size() == 2; }));
    EXPECT_EQ(first->jobs(), (std::vector<std::string>{"CombinerDevice::Read::onRead",
                                                       "CombinerDevice::Read::onRead"}));

    // A member taken away is left at once; its reads are no longer ours.
    EXPECT_FALSE(device->remove_member(short_piece));
    EXPECT_EQ(short_piece->Producer<HW::Read>::subscriber_count(), 0u);

    first.reset();
    EXPECT_EQ(long_piece->Producer<HW::Read>::subscriber_count(), 1u);
    second.reset();
    EXPECT_EQ(long_piece->Producer<HW::Read>::subscriber_count(), 0u);
    EXPECT_EQ(short_piece->Producer<HW::Read>::subscriber_count(), 0u);
}

// A member that, while the device leaves it, sees a new subscriber of the
// device arrive: the interleaving of a subscribe on another thread.
class LeftMember : public RecordingDevice {
public:
    void unsubscribe(HW::Read* subscriber) override {
        if (auto arrive = std::exchange(while_left, {})) arrive();
        Producer<HW::Read>::unsubscribe(subscriber);
    }
    std::function<void()> while_left;
};

TEST(CombinerDeviceFollowing, ASubscriberArrivingWhileTheLastLeavesIsFollowed) {
    auto member = std::make_shared<LeftMember>();
    auto device = std::make_shared<CombinerDevice>(nullptr, member);
    auto first = std::make_shared<DeviceEvents>();
    first->listen_reads(device);
    ASSERT_EQ(member->Producer<HW::Read>::subscriber_count(), 1u);
    auto second = std::make_shared<DeviceEvents>();
    member->while_left = [&] { second->listen_reads(device); };
    first.reset();
    EXPECT_EQ(member->Producer<HW::Read>::subscriber_count(), 1u);
    member->read({0x11, 0xFF, 0x01});
    EXPECT_EQ(second->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x01}}));

    // Subscribers coming and going on two threads leave the member followed
    // exactly while one is there.
    second.reset();
    std::thread churn[2];
    for (auto& t : churn)
        t = std::thread([&] {
            for (int i = 0; i < 200; ++i)
                std::make_shared<DeviceEvents>()->listen_reads(device);
        });
    for (auto& t : churn)
        t.join();
    EXPECT_EQ(member->Producer<HW::Read>::subscriber_count(), 0u);
    auto last = std::make_shared<DeviceEvents>();
    last->listen_reads(device);
    EXPECT_EQ(member->Producer<HW::Read>::subscriber_count(), 1u);
}

// A member whose path, asked while a member leaves, needs the device: asked
// under the device's lock it would wait for itself.
class PathAsksTheDevice : public RecordingDevice {
public:
    std::string path() override {
        if (auto device = combined.lock()) {
            auto asked = std::async(std::launch::async, [device] { return device->is_complete(); });
            answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            // Kept: a blocked thread must not be waited for here.
            pending = std::move(asked);
        }
        return RecordingDevice::path();
    }
    std::weak_ptr<CombinerDevice> combined;
    bool answered = false;
    std::future<bool> pending;
};

TEST(CombinerDeviceFollowing, ARemovedMembersPathIsAskedOutsideTheLock) {
    auto member = std::make_shared<PathAsksTheDevice>();
    auto device = std::make_shared<CombinerDevice>(nullptr, member);
    member->combined = device;
    EXPECT_TRUE(device->remove_member(member));
    EXPECT_TRUE(member->answered);
    member->pending = {};
}

// A member of its own path and report kind whose Read subscribe can be held
// at its start, or made to throw once.
class HeldMember : public RecordingDevice {
public:
    HeldMember(std::string path, u32 kind) : own_path(std::move(path)), kind(kind) {}
    std::string path() override { return own_path; }
    u32 report_kind() override { return kind; }
    void subscribe(HW::Read* subscriber, executor ex) override {
        if (held) {
            entered.set_value();
            EXPECT_EQ(release.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            held = false;
        }
        if (std::exchange(throws, false)) throw std::runtime_error("subscribe failed");
        Producer<HW::Read>::subscribe(subscriber, std::move(ex));
    }
    u32 followers() { return Producer<HW::Read>::subscriber_count(); }

    const std::string own_path;
    const u32 kind;
    bool held = false;
    bool throws = false;
    std::promise<void> entered;
    std::shared_future<void> release;
};

TEST(CombinerDeviceFollowing, AMemberRemovedWhileItsFollowIsUnderWayIsNeverFollowed) {
    // Held in the removed member's own subscribe, and in the one before it.
    for (const bool hold_removed : {true, false}) {
        SCOPED_TRACE(hold_removed ? "held in the removed member" : "held in the other member");
        auto kept = std::make_shared<HeldMember>("rec:col#1", 1);
        auto removed = std::make_shared<HeldMember>("rec:col#2", 2);
        auto device = std::make_shared<CombinerDevice>(nullptr, kept);
        device->add_member(removed);
        HeldMember& gate = hold_removed ? *removed : *kept;
        std::promise<void> go;
        gate.release = go.get_future().share();
        gate.held = true;
        std::future<void> entered = gate.entered.get_future();

        auto listener = std::make_shared<DeviceEvents>();
        std::thread subscribing([&] { listener->listen_reads(device); });
        ASSERT_EQ(entered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(device->remove_member(removed));
        go.set_value();
        subscribing.join();

        EXPECT_EQ(removed->followers(), 0u);
        EXPECT_EQ(kept->followers(), 1u);
        removed->read({0x11, 0xFF, 0x02});
        kept->read({0x11, 0xFF, 0x01});
        EXPECT_EQ(listener->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x01}}));
        listener.reset();
        EXPECT_EQ(kept->followers(), 0u);
    }
}

TEST(CombinerDeviceFollowing, AMemberWhoseSubscribeThrowsLeavesTheOthersFollowed) {
    auto first = std::make_shared<HeldMember>("rec:col#1", 1);
    auto failing = std::make_shared<HeldMember>("rec:col#2", 2);
    auto last = std::make_shared<HeldMember>("rec:col#4", 4);
    // The device keeps no record of this listener once its subscribe failed.
    auto unlucky = std::make_shared<DeviceEvents>();
    auto device = std::make_shared<CombinerDevice>(nullptr, first);
    device->add_member(failing);
    device->add_member(last);
    failing->throws = true;
    EXPECT_THROW(unlucky->listen_reads(device), std::runtime_error);
    EXPECT_EQ(first->followers(), 1u);
    EXPECT_EQ(last->followers(), 1u);

    // The next subscriber is followed by every member.
    auto later = std::make_shared<DeviceEvents>();
    later->listen_reads(device);
    EXPECT_EQ(failing->followers(), 1u);
    failing->read({0x11, 0xFF, 0x02});
    EXPECT_EQ(later->read_reports(), (std::vector<Bytes>{{0x11, 0xFF, 0x02}}));
    device.reset();
}

struct CombinerBusTest : ::testing::Test {
    void SetUp() override {
        combiner = std::make_shared<CombinerBus>(manager, inner);
        events.subscribe(combiner, immediate_executor());
    }
    // The listing, on the manager's queue as the manager calls it.
    std::vector<std::string> listing() {
        std::vector<std::string> paths;
        EXPECT_TRUE(manager->run_on_jobs([&] {
            for (auto& d : combiner->devices())
                paths.push_back(d->path());
        }));
        return paths;
    }

    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create();
    std::shared_ptr<SimBus> inner = SimBus::create();
    std::shared_ptr<CombinerBus> combiner;
    BusEvents events;
};

TEST_F(CombinerBusTest, PiecesComeOutAsOneDeviceOnceComplete) {
    inner->add_device(piece("sim:col#1", 1, 3, 7));
    inner->add_device(piece("sim:whole#1", 2, 2, 20, "sim:whole#1"));
    EXPECT_EQ(listing(), std::vector<std::string>{"sim:whole#1"});
    EXPECT_TRUE(events.take().empty());

    inner->plug(piece("sim:col#2", 2, 3, 20));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), std::vector<std::string>{"plug sim:parent#1"});
    // Listed every time, announced once.
    EXPECT_EQ(listing(), (std::vector<std::string>{"sim:parent#1", "sim:whole#1"}));
    EXPECT_TRUE(events.take().empty());

    // A piece that covers its device passes through as it is.
    inner->plug(piece("sim:whole#2", 2, 2, 20, "sim:whole#2"));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), std::vector<std::string>{"plug sim:whole#2"});
}

TEST_F(CombinerBusTest, AnUnpluggedPieceWithdrawsTheDeviceUntilItIsBack) {
    inner->add_device(piece("sim:col#1", 1, 3, 7));
    inner->add_device(piece("sim:col#2", 2, 3, 20));
    ASSERT_EQ(listing(), std::vector<std::string>{"sim:parent#1"});
    events.take();

    ASSERT_TRUE(inner->unplug("sim:col#2"));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), (std::vector<std::string>{"unplug sim:col#2", "unplug sim:parent#1"}));
    EXPECT_TRUE(listing().empty());

    inner->plug(piece("sim:col#2", 2, 3, 20));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(events.take(), std::vector<std::string>{"plug sim:parent#1"});
}

TEST_F(CombinerBusTest, FailuresAndPowerChanges) {
    // A piece that cannot be opened is dropped without a word.
    auto options = piece("sim:whole#1", 2, 2, 20, "sim:whole#1");
    auto sim = SimHardwareDevice::create(options);
    sim->set_open_failure(ErrorCode::FailedToOpenDevice);
    inner->plug(sim);
    inner->power_change(true);
    ASSERT_TRUE(manager->drain());
    // The resume is passed on as false, whatever arrived.
    EXPECT_EQ(events.take(), std::vector<std::string>{"power 0"});

    // A failed inner listing hides the complete groups too.
    inner->add_device(piece("sim:col#1", 1, 3, 7));
    inner->add_device(piece("sim:col#2", 2, 3, 20));
    ASSERT_EQ(listing().size(), 2u);
    inner->fail_listings(1, ErrorCode::NotConnected);
    ErrorCode code = ErrorCode::Success;
    std::size_t listed = 9;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        listed = combiner->devices().size();
        code = get_last_error().code;
    }));
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(code, ErrorCode::NotConnected);
}

// Through the manager: the pieces arrive as one device that speaks the
// protocol, and it leaves with either piece.
using CombinedArrivalTest = ManagerTest;

TEST_F(CombinedArrivalTest, SplitCollectionsArriveAsOneDeviceAndLeaveWithEither) {
    seam.bus->set_needs_combining(true);
    for (std::string leaving : {"sim:dev#1&col01", "sim:dev#1&col02"}) {
        SCOPED_TRACE(leaving);
        // One firmware behind both; short requests are answered with long
        // reports on the long collection.
        auto split = SimHardwareDevice::create_split(sim_options("sim:dev#1"), "sim:parent#1");
        seam.bus->add_device(split.short_collection);
        seam.bus->add_device(split.long_collection);
        start();
        ASSERT_TRUE(events->wait_for("arrival sim:parent#1", 1));
        EXPECT_EQ(events->of("arrival"), std::vector<std::string>{"arrival sim:parent#1"});
        auto device = events->last_device();
        ASSERT_TRUE(device && device->feature_by_id(0x0001));

        EXPECT_GT(split.short_collection->write_count(), 0u);
        EXPECT_GT(split.long_collection->delivered_count(), 0u);
        EXPECT_EQ(split.short_collection->delivered_count(), 0u);

        ASSERT_TRUE(seam.bus->unplug(leaving));
        ASSERT_TRUE(events->wait_for("removal sim:parent#1", 1));
        seam.bus->unplug(leaving == "sim:dev#1&col01" ? "sim:dev#1&col02" : "sim:dev#1&col01");
        release(manager);
        manager = SimDeviceManager::create();
        events = std::make_shared<ManagerEvents>();
        events->listen(manager);
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
    }
}

// A device the combining bus passes through answers the platform bus as its
// owner; when the stack is built again it leaves with the old one and comes
// back with the new one.
TEST_F(CombinedArrivalTest, PassedThroughDevicesLeaveWithTheStack) {
    seam.bus->set_needs_combining(true);
    seam.bus->add_device(piece("sim:whole#1", 2, 2, 20, "sim:whole#1"));
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:whole#1", 1));
    // A new blob reconnects the buses.
    ASSERT_TRUE(wait_result(manager->config_set_blob_async(0xB0FF, ConfigBlob{})));
    EXPECT_TRUE(events->wait_for("removal sim:whole#1", 1));
    EXPECT_TRUE(events->wait_for("arrival sim:whole#1", 2));
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:whole#1"});
}

} // namespace
} // namespace tarnic::test
