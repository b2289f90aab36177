// Plug events that reach the manager after the bus that posted them was
// removed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

class LatePlugTest : public ManagerTest {
protected:
    // Holds the manager's worker until the returned gate opens.
    std::shared_ptr<gate> hold_worker() {
        auto running = std::make_shared<gate>();
        auto held = std::make_shared<gate>();
        async(
            manager->get_executor(),
            [running, held] {
                running->open();
                held->wait();
            },
            "test holds the worker")
            .ignore();
        EXPECT_TRUE(running->wait_for(std::chrono::seconds(20)));
        return held;
    }
};

TEST_F(LatePlugTest, APlugFromAChildBusRemovedBeforeItsEventRanIsDropped) {
    SimDeviceManager::ChildScript hub;
    manager->script_child_bus("sim:hub", hub);
    seam.bus->add_device(sim_options("sim:hub"));
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:hub", 1));
    auto bus = manager->child_bus("sim:hub");
    ASSERT_TRUE(bus);

    // The hub's removal is queued first; its bus announces a device before
    // the removal has run and let go of that bus.
    auto held = hold_worker();
    ASSERT_TRUE(seam.bus->unplug("sim:hub"));
    auto child = bus->plug(sim_options("sim:hub/1"));
    held->open();

    EXPECT_TRUE(manager->devices().empty());
    EXPECT_EQ(events->of("arrival"), std::vector<std::string>{"arrival sim:hub"});
    EXPECT_EQ(events->of("removal"), std::vector<std::string>{"removal sim:hub"});
    EXPECT_EQ(child->open_count(), 0u) << "opened for a bus no longer followed";
    EXPECT_EQ(bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0u);
}

TEST_F(LatePlugTest, APlugFromABusStillAttachedIsTakenIn) {
    SimDeviceManager::ChildScript hub;
    manager->script_child_bus("sim:hub", hub);
    seam.bus->add_device(sim_options("sim:hub"));
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:hub", 1));
    auto bus = manager->child_bus("sim:hub");
    ASSERT_TRUE(bus);

    // Through the child bus, and through the platform bus.
    bus->plug(sim_options("sim:hub/1"));
    seam.bus->plug(sim_options("sim:b"));
    ASSERT_TRUE(events->wait_for("arrival", 3));
    EXPECT_EQ(paths_of(manager->devices()),
              (std::vector<std::string>{"sim:b", "sim:hub", "sim:hub/1"}));
}

} // namespace
} // namespace tarnic::test
