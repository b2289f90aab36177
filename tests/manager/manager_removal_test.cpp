/*
 * Checks how devices leave a manager: by an unplug, along with the parent whose child bus listed
 * them, or because the manager itself is released. A removal must be published once for each
 * device that had arrived, children before their parents, and the buses behind removed devices
 * must no longer be followed. Several tests hold a child bus inside its enumeration, so that an
 * unplug or a release falls at a known point of the pass; they wait on events or counters before
 * each next step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/device.h"
#include "manager_fixture.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using RemovalTest = ManagerTest;

TEST_F(RemovalTest, UnplugRemovesTheDeviceAndALaterPlugMakesANewOne) {
    auto hardware = seam.bus->add_device(sim_options("sim:a"));
    seam.bus->add_device(sim_options("sim:b"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 2));
    auto first = manager->devices().at(0);

    // An unplug of an unknown path is refused and must not cause a removal; the single removal
    // checked below confirms it.
    EXPECT_FALSE(seam.bus->unplug("sim:none"));
    ASSERT_TRUE(seam.bus->unplug("sim:a"));
    ASSERT_TRUE(events->wait_for("removal", 1));
    EXPECT_EQ(events->of("removal"), std::vector<std::string>{"removal sim:a"});
    EXPECT_TRUE(first->is_detached());
    EXPECT_EQ(hardware->close_count(), 1u);
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:b"});

    seam.bus->plug(sim_options("sim:a"));
    ASSERT_TRUE(events->wait_for("arrival sim:a", 2));
    auto again = manager->devices().at(0);
    // The test still holds the first device, so its address cannot be reused and different
    // pointers do mean different objects.
    EXPECT_NE(again, first);
    EXPECT_EQ(again->path(), "sim:a");
}

// A device whose child bus lists its own children, two of them a child bus
// again: the three-deep nesting of receiver, paired device and accessory bus.
class ChildBusTest : public ManagerTest {
protected:
    // Builds sim:top with children /1 and /2, and /1 with the child /1/x; sim:other has no child
    // bus. The scripts are in place before the devices are added, so a pass that meets sim:top
    // finds its child bus ready.
    void script_tree() {
        SimDeviceManager::ChildScript top;
        top.children = {sim_options("sim:top/1"), sim_options("sim:top/2")};
        manager->script_child_bus("sim:top", top);
        SimDeviceManager::ChildScript middle;
        middle.children = {sim_options("sim:top/1/x", 0xB012, HardwareType::Accessory)};
        manager->script_child_bus("sim:top/1", middle);
        seam.bus->add_device(sim_options("sim:other"));
        seam.bus->add_device(sim_options("sim:top"));
    }
    // A child bus on "sim:hub" whose listing of "sim:hub/1" waits for the
    // test.
    void script_held_hub() {
        SimDeviceManager::ChildScript held;
        held.children = {sim_options("sim:hub/1")};
        held.hold_enumerations = true;
        manager->script_child_bus("sim:hub", held);
    }
};

TEST_F(ChildBusTest, ChildrenArriveAfterTheirParentAndAreListedOnItsBus) {
    script_tree();
    start();
    ASSERT_TRUE(events->wait_for("arrival", 5));
    // Depth first: sim:top/1 brings in its own child before sim:top/2 is handled.
    EXPECT_EQ(events->of("arrival"),
              (std::vector<std::string>{"arrival sim:other", "arrival sim:top", "arrival sim:top/1",
                                        "arrival sim:top/1/x", "arrival sim:top/2"}));

    DeviceList all = manager->devices();
    std::shared_ptr<IDevice> top;
    std::shared_ptr<IDevice> other;
    for (auto& d : all) {
        if (d->path() == "sim:top") top = d;
        if (d->path() == "sim:other") other = d;
    }
    ASSERT_TRUE(top && other);
    // Direct children only: sim:top/1/x belongs to the bus of sim:top/1 and is not listed here.
    EXPECT_EQ(paths_of(manager->devices_on_bus(top)),
              (std::vector<std::string>{"sim:top/1", "sim:top/2"}));
    // A device without a child bus answers with an empty list and no error.
    EXPECT_TRUE(manager->devices_on_bus(other).empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(manager->child_bus("sim:top")->enumerate_count(), 1u);
}

TEST_F(ChildBusTest, UnpluggingTheTopRemovesTheDeepestFirstAndForgetsTheChildBuses) {
    script_tree();
    start();
    ASSERT_TRUE(events->wait_for("arrival", 5));
    // Fetched before the unplug, since the test needs both buses after the manager has let go of
    // them.
    auto top_bus = manager->child_bus("sim:top");
    auto middle_bus = manager->child_bus("sim:top/1");
    ASSERT_TRUE(top_bus && middle_bus);
    EXPECT_EQ(top_bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 1u);

    ASSERT_TRUE(seam.bus->unplug("sim:top"));
    ASSERT_TRUE(events->wait_for("removal", 4));
    // Each subtree is emptied before its root: /1/x, then /1, then /2, and sim:top last. One
    // unplug on the platform bus removes all four.
    EXPECT_EQ(events->of("removal"),
              (std::vector<std::string>{"removal sim:top/1/x", "removal sim:top/1",
                                        "removal sim:top/2", "removal sim:top"}));
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:other"});
    // The removed buses are no longer heard.
    EXPECT_EQ(top_bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0u);
    EXPECT_EQ(middle_bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0u);
    // Nobody follows this bus any more, so the plug must leave the list at sim:other alone.
    top_bus->plug(sim_options("sim:top/3"));
    EXPECT_EQ(manager->devices().size(), 1u);
}

TEST_F(ChildBusTest, TheAddingOfABusWaitsForItsChildBusesAndKnownOnesAreNotMadeAgain) {
    script_held_hub();
    auto hub = seam.bus->add_device(sim_options("sim:hub"));
    seam.bus->add_device(sim_options("sim:z"));
    events->listen_arrivals(manager);

    // Has to be asynchronous: the answer waits for the child bus, which this thread releases
    // further down.
    auto listed = manager->devices_async();
    ASSERT_TRUE(events->wait_for("arrival sim:hub", 1));
    auto bus = manager->child_bus("sim:hub");
    ASSERT_TRUE(bus);
    ASSERT_TRUE(bus->wait_for_enumerations(1));
    // The platform bus's next device waits for the child bus.
    EXPECT_FALSE(listed.state()->is_ready());
    EXPECT_TRUE(events->of("arrival sim:z").empty());
    bus->release_enumerations();
    EXPECT_EQ(paths_of(wait_result(std::move(listed))),
              (std::vector<std::string>{"sim:hub", "sim:hub/1", "sim:z"}));
    EXPECT_EQ(events->of("arrival"),
              (std::vector<std::string>{"arrival sim:hub", "arrival sim:hub/1", "arrival sim:z"}));

    // Listed again (a resume lists every bus, the child bus too; a plug of a
    // known path): known, nothing new.
    auto child = std::dynamic_pointer_cast<SimHardwareDevice>(bus->device("sim:hub/1"));
    ASSERT_TRUE(child);
    // Read before the resume, so the wait below is for the listing that the resume causes and not
    // for the earlier one.
    const u32 listed_before = bus->listing_count();
    seam.bus->power_change(false);
    // The hub still holds its enumerations, so the second one needs a release of its own.
    ASSERT_TRUE(bus->wait_for_enumerations(2));
    bus->release_enumerations();
    // The child bus's new listing is handed to the manager.
    ASSERT_TRUE(bus->wait_for_listings(listed_before + 1));
    seam.bus->announce(hub);
    // All three paths are known by now; the open counts below show that neither the repeated
    // listing nor the plug touched the hardware again.
    EXPECT_EQ(manager->devices().size(), 3u);
    EXPECT_EQ(events->of("arrival").size(), 3u);
    EXPECT_EQ(hub->open_count(), 1u);
    EXPECT_EQ(child->open_count(), 1u);
}

TEST_F(ChildBusTest, ADeviceUnpluggedWhileItsChildBusEnumeratesLeavesNoOrphans) {
    script_held_hub();
    // The bus is still empty, so the first pass ends here and the hub comes in through a plug
    // instead of a listing.
    start();
    seam.bus->plug(sim_options("sim:hub"));
    ASSERT_TRUE(events->wait_for("arrival sim:hub", 1));
    auto bus = manager->child_bus("sim:hub");
    ASSERT_TRUE(bus && bus->wait_for_enumerations(1));

    // The removal must be published while the child bus is still held, so a pending enumeration
    // may not block the handling of unplugs.
    ASSERT_TRUE(seam.bus->unplug("sim:hub"));
    ASSERT_TRUE(events->wait_for("removal sim:hub", 1));
    bus->release_enumerations();
    // The listing that came late plugs nothing, and a resume does not list
    // the gone bus again.
    seam.bus->power_change(false);
    // The first enumeration was the start's, the second is the resume's; reaching it shows that
    // the resume was acted on.
    ASSERT_TRUE(seam.bus->wait_for_enumerations(2));
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_TRUE(events->of("arrival sim:hub/1").empty());
    EXPECT_EQ(bus->enumerate_count(), 1u);
    EXPECT_EQ(bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0u);
}

TEST_F(ChildBusTest, ADeviceUnpluggedWhileItsListingWaitsIsNotPluggedFromTheList) {
    script_held_hub();
    seam.bus->add_device(sim_options("sim:hub"));
    seam.bus->add_device(sim_options("sim:z"));
    events->listen_arrivals(manager);
    auto listed = manager->devices_async();
    ASSERT_TRUE(events->wait_for("arrival sim:hub", 1));
    auto bus = manager->child_bus("sim:hub");
    ASSERT_TRUE(bus && bus->wait_for_enumerations(1));

    // sim:z leaves while the platform bus's listing, which holds it, waits
    // for the child bus; the plug after it shows the unplug was handled.
    ASSERT_TRUE(seam.bus->unplug("sim:z"));
    seam.bus->plug(sim_options("sim:c"));
    ASSERT_TRUE(events->wait_for("arrival sim:c", 1));
    bus->release_enumerations();
    // sim:c came by its own plug and sim:hub/1 from the released child bus; sim:z was in the
    // platform listing but left before its turn.
    EXPECT_EQ(paths_of(wait_result(std::move(listed))),
              (std::vector<std::string>{"sim:c", "sim:hub", "sim:hub/1"}));
    EXPECT_TRUE(events->of("arrival sim:z").empty());

    // Plugged again, it is one new device.
    seam.bus->plug(sim_options("sim:z"));
    ASSERT_TRUE(events->wait_for("arrival sim:z", 1));
    ASSERT_TRUE(seam.bus->unplug("sim:z"));
    ASSERT_TRUE(events->wait_for("removal", 1));
    // One removal for two unplugs: the first found sim:z before it had arrived, so there was
    // nothing to publish.
    EXPECT_EQ(events->of("removal"), std::vector<std::string>{"removal sim:z"});
}

TEST_F(ChildBusTest, ReleasedWhileAChildBusEnumeratesItRemovesWhatItAnnounced) {
    // The platform bus's listing waits for the child bus, so no bus of the
    // first pass has finished.
    script_held_hub();
    auto first = seam.bus->add_device(sim_options("sim:a"));
    auto hub = seam.bus->add_device(sim_options("sim:hub"));
    seam.bus->add_device(sim_options("sim:z"));
    events->listen_arrivals(manager);
    ASSERT_TRUE(events->wait_for("arrival sim:hub", 1));
    auto bus = manager->child_bus("sim:hub");
    ASSERT_TRUE(bus && bus->wait_for_enumerations(1));

    // Returns only once the manager is destroyed, so the enumeration still held must not keep it
    // alive.
    release(manager);
    ASSERT_TRUE(events->wait_for("removal", 2));
    // sim:z was listed but never announced, so it gets no removal.
    EXPECT_EQ(events->of("removal"),
              (std::vector<std::string>{"removal sim:a", "removal sim:hub"}));
    EXPECT_EQ(first->close_count(), 1u);
    EXPECT_EQ(hub->close_count(), 1u);
    EXPECT_EQ(events->of("arrival"),
              (std::vector<std::string>{"arrival sim:a", "arrival sim:hub"}));
    // Lets the held enumeration finish after its manager is gone.
    bus->release_enumerations();
}

TEST_F(RemovalTest, ReleasingAStartedManagerPublishesEveryRemovalWithoutHoldingIt) {
    seam.bus->add_device(sim_options("sim:a"));
    seam.bus->add_device(sim_options("sim:b"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 2));
    std::weak_ptr<DeviceManager> weak = manager;
    // These references keep the device objects beyond the manager, so their state can be checked
    // after its end.
    const DeviceList held = manager->devices();

    release(manager);
    ASSERT_TRUE(events->wait_for("removal", 2));
    EXPECT_EQ(events->of("removal"), (std::vector<std::string>{"removal sim:a", "removal sim:b"}));
    // The removed devices reach no manager.
    for (auto& device : held) {
        EXPECT_EQ(device->manager().lock(), nullptr);
        EXPECT_TRUE(device->is_detached());
    }
}

TEST_F(RemovalTest, ReleasingAManagerThatNeverStartedOnlyStopsItsQueue) {
    seam.bus->add_device(sim_options("sim:a"));
    // Without a start no bus was made, so there is nothing to remove and nothing is published.
    release(manager);
    EXPECT_EQ(seam.made, 0);
    EXPECT_TRUE(events->of("removal").empty());
}

TEST_F(RemovalTest, TheLastReferenceDroppedOnTheWorkerEndsItThere) {
    seam.bus->add_device(sim_options("sim:a"));
    start();
    std::weak_ptr<DeviceManager> weak = manager;
    // Jobs on the worker may hold the manager a moment longer. Once the count is 1 only the test's
    // reference is left, and that is the one moved into the job below.
    ASSERT_TRUE(wait_until([&] { return weak.use_count() == 1; }));
    // The worker's job holds the only reference; the test lets go while it
    // runs, and the reset there ends the manager.
    auto release = std::make_shared<promise<void>>();
    auto released = release->get_future();
    auto ended_there = std::make_shared<std::atomic<bool>>(false);
    const executor worker = manager->get_executor();
    // The move leaves the fixture's pointer null, which TearDown accepts: a weak pointer made from
    // it is expired already. The lambda is mutable so that it can reset its captured reference.
    auto finished = async(
        worker,
        [m = std::move(manager), release, weak, ended_there]() mutable {
            // Signalled before the reset, so the test knows the job is running; the second wait
            // below covers the destruction itself.
            release->set_value();
            m.reset();
            *ended_there = weak.expired();
        },
        "drop last reference");
    EXPECT_TRUE(wait_result(std::move(released)));
    EXPECT_TRUE(wait_result(std::move(finished)));
    // Read only after the job has finished. True means that the reset on the worker destroyed the
    // manager there and did not leave it to another thread.
    EXPECT_TRUE(*ended_there);
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(events->wait_for("removal", 1));
    EXPECT_EQ(events->of("removal"), std::vector<std::string>{"removal sim:a"});
}

TEST_F(RemovalTest, AnUnpluggedDeviceFailsItsRequestsInFlight) {
    ShortRetryPeriods short_retries(false);
    auto hardware = seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));
    auto device = manager->devices().at(0);
    ASSERT_TRUE(device->connect());

    // Replies are held only after connect() has succeeded, so just the requests below stay
    // unanswered.
    hardware->hold_replies(true);
    std::vector<future<std::vector<Byte>>> in_flight;
    // The last byte differs, so the four requests are distinct messages.
    for (u8 i = 0; i < 4; ++i) {
        in_flight.push_back(
            device->send_request_async({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x01, i}, 0, {}, {}, 0, 0));
    }
    ASSERT_TRUE(hardware->wait_for_writes(hardware->write_count() + 1));

    // As a pulled device goes: the transport notices, then the bus.
    hardware->disconnect();
    ASSERT_TRUE(seam.bus->unplug("sim:a"));
    ASSERT_TRUE(events->wait_for("removal", 1));
    // Drops the test's own reference, so the requests have to end without the caller keeping the
    // device alive.
    device.reset();
    for (auto& request : in_flight) {
        // Every future must complete with some failure; which code it is does not matter here.
        const ErrorCode code = failure_of(std::move(request));
        EXPECT_NE(code, ErrorCode::Success);
    }
    EXPECT_TRUE(manager->devices().empty());
}

} // namespace
} // namespace tarnic::test
