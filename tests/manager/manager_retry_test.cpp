#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace tarnic::test {
namespace {

// Test time: the sequence of 2000 ms doubling, scaled down to 2 ms.
constexpr int kBaseMs = 2;

class RetryTest : public ManagerTest {
protected:
    // A device whose child bus fails its first `failures` enumerations.
    std::shared_ptr<SimChildBus> plug_child_bus(const std::string& path, u32 failures) {
        SimDeviceManager::ChildScript script;
        script.children = {sim_options(path + "/1")};
        script.failing_enumerations = failures;
        script.failure = ErrorCode::NoResponse;
        manager->script_child_bus(path, script);
        seam.bus->plug(sim_options(path));
        EXPECT_TRUE(events->wait_for("arrival " + path, 1));
        auto bus = manager->child_bus(path);
        EXPECT_NE(bus, nullptr);
        return bus;
    }

    ShortManagerPeriods periods{kBaseMs};
};

TEST_F(RetryTest, AChildBusThatNeverEnumeratesGetsNineRetriesDoublingThenTwoReports) {
    start();
    auto bus = plug_child_bus("sim:rx", SimBusFace::kAlways);
    ASSERT_TRUE(events->wait_for("error", 2));
    const auto times = bus->enumerate_times();
    ASSERT_EQ(times.size(), 10u);
    // 2 units after the failure, then 8, 16, ... 1024: never sooner.
    const std::vector<int> units{2 / 2,   8 / 2,   16 / 2,  32 / 2,  64 / 2,
                                 128 / 2, 256 / 2, 512 / 2, 1024 / 2};
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]);
        EXPECT_GE(gap.count(), units[i] * kBaseMs) << "retry " << i + 1;
    }
    EXPECT_EQ(events->of("error"),
              (std::vector<std::string>{
                  "error MeridanBus 77 Meridan device enumeration failed after max retry attempts",
                  "error DeviceManager::add_bus_async retry failed all attempts 77 Meridan device "
                  "enumeration failed after max retry attempts"}));
    EXPECT_TRUE(events->of("arrival sim:rx/1").empty());

    // Given up: a new failure starts a new sequence from the first delay.
    auto again = plug_child_bus("sim:rx2", 1);
    ASSERT_TRUE(events->wait_for("arrival sim:rx2/1", 1));
    EXPECT_EQ(again->enumerate_count(), 2u);
    EXPECT_EQ(bus->enumerate_count(), 10u);
}

TEST_F(RetryTest, AChildBusThatEnumeratesOnTheThirdTryIsAddedAndTheRetriesEnd) {
    start();
    auto bus = plug_child_bus("sim:rx", 2);
    ASSERT_TRUE(events->wait_for("arrival sim:rx/1", 1));
    EXPECT_EQ(bus->enumerate_count(), 3u);
    const auto times = bus->enumerate_times();
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(kBaseMs));
    EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(4 * kBaseMs));
    EXPECT_TRUE(events->of("error").empty());
    EXPECT_EQ(paths_of(manager->devices_on_bus(manager->devices().at(0))),
              std::vector<std::string>{"sim:rx/1"});
}

TEST_F(RetryTest, ABusThatStillFailsIsRetriedWhateverTheOtherBusesOfItsCycleDo) {
    start();
    // Both in one retry set; whichever comes last in a cycle, the one that
    // keeps failing is retried until the sequence gives up.
    auto failing = plug_child_bus("sim:a", SimBusFace::kAlways);
    auto recovering = plug_child_bus("sim:b", 1);
    ASSERT_TRUE(events->wait_for("arrival sim:b/1", 1));
    ASSERT_TRUE(events->wait_for("error", 2));
    EXPECT_GE(failing->enumerate_count(), 9u);
    EXPECT_EQ(recovering->enumerate_count(), 2u);
}

TEST_F(RetryTest, ABusRemovedBeforeItsRetryIsNotAddedAgain) {
    start();
    auto gone = plug_child_bus("sim:a", SimBusFace::kAlways);
    auto clock = plug_child_bus("sim:b", SimBusFace::kAlways);
    ASSERT_TRUE(seam.bus->unplug("sim:a"));
    ASSERT_TRUE(events->wait_for("removal sim:a", 1));
    const u32 left_at = gone->enumerate_count();
    // The other bus's retries keep the time: several cycles pass.
    ASSERT_TRUE(clock->wait_for_enumerations(clock->enumerate_count() + 3));
    EXPECT_EQ(gone->enumerate_count(), left_at);
    EXPECT_EQ(gone->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0u);
}

} // namespace
} // namespace tarnic::test
