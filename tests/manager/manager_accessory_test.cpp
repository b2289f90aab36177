#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/device.h"
#include "features/feature_0009_subdevices.h"
#include "manager_fixture.h"
#include "receiver/accessory_bus.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Strings = std::vector<std::string>;

constexpr u16 kSubdevices = 0x0009;
constexpr Byte kPresent = 0x80;

// A device plugged into the manager whose firmware reports accessories
// through its subdevices feature, and the feature once the manager made the
// protocol device.
class AccessoryManagerTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        sim = seam.bus->add_device(sim_options("sim:parent"));
        SimFeature f{kSubdevices, 0, 0, {}};
        f.functions[0] = [](const SimCall&) { return SimAnswer::payload({0, 0}); };
        f.functions[2] = [](const SimCall&) { return SimAnswer::payload(); };
        index = sim->firmware().add_feature(std::move(f));
        start();
        ASSERT_TRUE(events->wait_for("arrival sim:parent", 1));
        parent = device_at("sim:parent");
        ASSERT_TRUE(parent);
        feature =
            std::dynamic_pointer_cast<IFeature0009Subdevices>(parent->feature_by_id(kSubdevices));
        ASSERT_TRUE(feature);
        ASSERT_EQ(failure_of(feature->AttachAccessoryBus()), ErrorCode::Success);
        ASSERT_TRUE(parent->accessory_bus());
    }
    void TearDown() override {
        feature.reset();
        parent.reset();
        ManagerTest::TearDown();
    }

    std::shared_ptr<IDevice> device_at(const std::string& path) {
        for (auto& d : manager->devices())
            if (d->path() == path) return d;
        return nullptr;
    }

    // The parent's firmware reports accessory `id` present or gone.
    void report(Byte id, bool present, Byte tag = 0x07) {
        sim->raise_event(index, 0, {id, static_cast<Byte>(present ? kPresent : 0), tag});
    }

    std::shared_ptr<SimHardwareDevice> sim;
    u8 index = 0;
    std::shared_ptr<IDevice> parent;
    std::shared_ptr<IFeature0009Subdevices> feature;
};

TEST_F(AccessoryManagerTest, AccessoriesArriveAndLeaveThroughTheSubdevicesFeature) {
    report(3, true);
    report(5, true);
    ASSERT_TRUE(events->wait_for("arrival sim:parent:", 2));
    EXPECT_EQ(events->of("arrival"),
              (Strings{"arrival sim:parent", "arrival sim:parent:3", "arrival sim:parent:5"}));
    auto accessory = device_at("sim:parent:3");
    ASSERT_TRUE(accessory);
    EXPECT_EQ(accessory->hardware_type(), static_cast<u32>(HardwareType::Accessory));
    EXPECT_EQ(accessory->device_index(), 3u);

    // The manager and the receiver face list the same protocol devices.
    EXPECT_EQ(paths_of(manager->devices_on_bus(parent)), (Strings{"sim:parent:3", "sim:parent:5"}));
    auto receiver = parent->as_receiver();
    ASSERT_TRUE(receiver);
    EXPECT_EQ(paths_of(receiver->devices()), (Strings{"sim:parent:3", "sim:parent:5"}));

    report(3, false);
    ASSERT_TRUE(events->wait_for("removal", 1));
    EXPECT_EQ(events->of("removal"), Strings{"removal sim:parent:3"});
    EXPECT_TRUE(accessory->is_detached());
    EXPECT_EQ(paths_of(manager->devices_on_bus(parent)), Strings{"sim:parent:5"});

    // Back again: a new device for the same path.
    report(3, true);
    ASSERT_TRUE(events->wait_for("arrival sim:parent:3", 2));
    EXPECT_NE(device_at("sim:parent:3"), accessory);
}

TEST_F(AccessoryManagerTest, AnAccessoryTalksThroughItsParent) {
    report(3, true);
    ASSERT_TRUE(events->wait_for("arrival sim:parent:3", 1));
    auto accessory = device_at("sim:parent:3");
    ASSERT_TRUE(accessory);
    sim->clear_writes();

    // The parent's firmware answers the accessory's root-feature lookup.
    const Bytes lookup{0x10, 0xFF, 0x00, 0x0A, 0x00, 0x09, 0x00};
    Bytes reply;
    ASSERT_TRUE(accessory->send_request(lookup, reply, 0, {})) << int(get_last_error().code);
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(reply[1], 0xFF);
    EXPECT_EQ(reply[2], 0x00);
    EXPECT_EQ(reply[4], index);
    bool through_parent = false;
    for (const auto& w : sim->writes())
        if (w.report.size() >= 6 && w.report[1] == 3 && w.report[5] == 0x09) through_parent = true;
    EXPECT_TRUE(through_parent);
}

TEST_F(AccessoryManagerTest, BecomingActiveAgainAsksForTheAccessories) {
    ASSERT_TRUE(sim->settle());
    const std::size_t before = sim->request_count(index, 2);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    EXPECT_TRUE(wait_until([&] { return sim->request_count(index, 2) == before + 1; }));
    // True again asks for nothing: the request below is the only one more,
    // and the device's queue sends any earlier one before it.
    ASSERT_TRUE(manager->set_active(true));
    manager->devices();
    EXPECT_TRUE(feature->Reenumerate());
    EXPECT_EQ(sim->request_count(index, 2), before + 2);
}

TEST_F(AccessoryManagerTest, UnpluggingTheParentRemovesItsAccessoriesFirst) {
    report(3, true);
    report(9, true);
    ASSERT_TRUE(events->wait_for("arrival sim:parent:", 2));
    std::weak_ptr<AccessoryBus> bus = parent->accessory_bus();
    feature.reset();
    parent.reset();

    ASSERT_TRUE(seam.bus->unplug("sim:parent"));
    ASSERT_TRUE(events->wait_for("removal", 3));
    EXPECT_EQ(events->of("removal"),
              (Strings{"removal sim:parent:3", "removal sim:parent:9", "removal sim:parent"}));
    EXPECT_TRUE(manager->devices().empty());
    // Nothing holds the bus once its parent is gone.
    EXPECT_TRUE(wait_until([&] { return bus.expired(); }));
}

// Holds the manager's worker until opened, so that jobs queue up behind it.
class WorkerGate {
public:
    explicit WorkerGate(const executor& worker) {
        async(
            worker,
            [state = state] {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->changed.wait(lock, [&] { return state->open; });
            },
            "gate")
            .ignore();
    }
    ~WorkerGate() { open(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;
    void open() {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->open = true;
        }
        state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

using AccessoryAnnouncementTest = ManagerTest;

TEST_F(AccessoryAnnouncementTest, ABusAnnouncedAfterItsDeviceLeftIsNotAdopted) {
    seam.bus->add_device(sim_options("sim:parent"));
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:parent", 1));
    std::shared_ptr<IDevice> parent = manager->devices().at(0);

    // The unplug is handled first, then the announcement.
    std::shared_ptr<AccessoryBus> bus;
    {
        WorkerGate gate(manager->get_executor());
        ASSERT_TRUE(seam.bus->unplug("sim:parent"));
        bus = parent->become_accessory_bus();
        ASSERT_TRUE(bus);
    }
    ASSERT_TRUE(events->wait_for("removal sim:parent", 1));
    manager->devices();
    EXPECT_EQ(bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0u);
    // What the gone bus would list reaches nobody.
    bus->on_accessory_change(3, true, true, 0xB012, "accessory", 0x07);
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_TRUE(events->of("arrival sim:parent:").empty());

    std::weak_ptr<AccessoryBus> left = bus;
    bus.reset();
    parent.reset();
    EXPECT_TRUE(wait_until([&] { return left.expired(); }));
}

} // namespace
} // namespace tarnic::test
