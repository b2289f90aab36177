#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace tarnic::test {
namespace {

// Test time: the sequence of 2000 ms doubling, scaled down to 2 ms.
constexpr int kBaseMs = 2;

// The retry timer in test time: it keeps every period it is started with and
// fires only when the test lets it.
class ManualTimer : public ITimer {
public:
    explicit ManualTimer(int tag) : tag(tag) {}

    bool kick(int period_ms) override { return start(period_ms); }
    bool start(int period_ms) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            periods.push_back(period_ms);
            armed = true;
        }
        changed.notify_all();
        return true;
    }
    bool stop() override {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
        return true;
    }

    // Once the timer has been started `n` times and runs, its period passes.
    bool fire_after_start(std::size_t n) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return periods.size() >= n && armed; }))
                return false;
            armed = false;
        }
        const int fired = tag;
        notify([fired](TimerEvent* s) { s->onTimerEvent(fired); },
               "Timer::TimerEvent::onTimerEvent");
        return true;
    }
    std::vector<int> started() const {
        std::lock_guard<std::mutex> lock(mutex);
        return periods;
    }

private:
    const int tag;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> periods;
    bool armed = false;
};

// Puts the manual timer in place of the managers' retry timer while it lives.
class ManualRetryTimer {
public:
    ManualRetryTimer() {
        previous = detail::set_retry_timer_factory([this](int tag) {
            auto timer = std::make_shared<ManualTimer>(tag);
            std::lock_guard<std::mutex> lock(mutex);
            made = timer;
            return timer;
        });
    }
    ~ManualRetryTimer() { detail::set_retry_timer_factory(std::move(previous)); }
    ManualRetryTimer(const ManualRetryTimer&) = delete;
    ManualRetryTimer& operator=(const ManualRetryTimer&) = delete;

    std::shared_ptr<ManualTimer> timer() const {
        std::lock_guard<std::mutex> lock(mutex);
        return made;
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<ManualTimer> made;
    detail::RetryTimerFactory previous;
};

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
    ShortManagerPeriods real_periods{2000};
    ManualRetryTimer clock;
    start();
    auto timer = clock.timer();
    ASSERT_TRUE(timer);
    auto bus = plug_child_bus("sim:rx", SimBusFace::kAlways);
    for (std::size_t cycle = 1; cycle <= 9; ++cycle)
        ASSERT_TRUE(timer->fire_after_start(cycle)) << "retry " << cycle;
    ASSERT_TRUE(events->wait_for("error", 2));
    // 2000 ms after the failure, then 8000 ms doubling; none after the ninth.
    EXPECT_EQ(timer->started(),
              (std::vector<int>{2000, 8000, 16000, 32000, 64000, 128000, 256000, 512000, 1024000}));
    EXPECT_EQ(bus->enumerate_count(), 10u);
    EXPECT_EQ(events->of("error"),
              (std::vector<std::string>{
                  "error MeridanBus 77 Meridan device enumeration failed after max retry attempts",
                  "error DeviceManager::add_bus_async retry failed all attempts 77 Meridan device "
                  "enumeration failed after max retry attempts"}));
    EXPECT_TRUE(events->of("arrival sim:rx/1").empty());

    // Given up: a new failure starts a new sequence from the first delay.
    auto again = plug_child_bus("sim:rx2", 1);
    ASSERT_TRUE(timer->fire_after_start(10));
    EXPECT_EQ(timer->started().back(), 2000);
    ASSERT_TRUE(events->wait_for("arrival sim:rx2/1", 1));
    EXPECT_EQ(again->enumerate_count(), 2u);
    EXPECT_EQ(bus->enumerate_count(), 10u);
}

TEST_F(RetryTest, AReconnectionWhoseStackCannotBeBuiltSucceedsAndTheTimerBuildsTheStack) {
    ShortManagerPeriods real_periods{2000};
    ManualRetryTimer clock;
    seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival sim:a", 1));
    auto timer = clock.timer();
    ASSERT_TRUE(timer);

    // The change's own pass and the first retry find no platform bus.
    seam.failing = 2;
    EXPECT_TRUE(manager->config_set(ConfigItem::Bluetooth, true));
    EXPECT_TRUE(manager->devices().empty());
    ASSERT_TRUE(timer->fire_after_start(1));
    ASSERT_TRUE(timer->fire_after_start(2));
    ASSERT_TRUE(events->wait_for("arrival sim:a", 2));
    EXPECT_EQ(timer->started(), (std::vector<int>{2000, 8000}));
    EXPECT_EQ(seam.made, 4);

    // The new stack hears plugs.
    seam.bus->plug(sim_options("sim:b"));
    ASSERT_TRUE(events->wait_for("arrival sim:b", 1));
    EXPECT_EQ(paths_of(manager->devices()), (std::vector<std::string>{"sim:a", "sim:b"}));
    EXPECT_EQ(events->of("error"), std::vector<std::string>{});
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
