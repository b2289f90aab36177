#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/job_queue.h"
#include "async/timer.h"

namespace tarnic {
namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// Generous: sanitizers and Wine slow everything down.
constexpr milliseconds k_late{3000};

struct Event {
    int tag;
    steady::time_point at;
    std::thread::id thread;
};

struct Sink : Subscriber<IITimer::TimerEvent> {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Event> events;

    void onTimerEvent(int tag) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({tag, steady::now(), std::this_thread::get_id()});
        arrived.notify_all();
    }
    // Waits until `n` events have come, at most k_late.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, k_late, [&] { return events.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    Event at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return events.at(i);
    }
};

long long ms_between(steady::time_point a, steady::time_point b) {
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

TEST(TimerTest, FiresOnceAfterTwoHalfPeriods) {
    struct Case {
        int period;
        int at_least;
    };
    // An odd period loses its last millisecond; 1, 0 and negative fire at once.
    for (Case c : {Case{60, 60}, Case{61, 60}, Case{1, 0}, Case{0, 0}, Case{-5, 0}}) {
        auto timer = make_timer(7);
        Sink sink;
        sink.subscribe(timer, immediate_executor());
        const auto started = steady::now();
        EXPECT_TRUE(timer->start(c.period));
        ASSERT_TRUE(sink.wait_for(1)) << c.period;
        Event e = sink.at(0);
        EXPECT_EQ(e.tag, 7);
        EXPECT_GE(ms_between(started, e.at), c.at_least) << c.period;
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(sink.count(), 1u) << c.period;
    }
}

TEST(TimerTest, StopBeforeTheEventCancelsIt) {
    auto timer = make_timer(1);
    Sink sink;
    sink.subscribe(timer, immediate_executor());
    timer->start(400);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(timer->stop());
    EXPECT_TRUE(timer->stop()); // no thread: returns at once
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(sink.count(), 0u);

    // A stopped timer starts again.
    timer->start(20);
    EXPECT_TRUE(sink.wait_for(1));
}

TEST(TimerTest, KickRestartsOnlyAfterTheFirstHalf) {
    auto timer = make_timer(2);
    Sink sink;
    sink.subscribe(timer, immediate_executor());

    // Never started: a kick starts it.
    EXPECT_TRUE(timer->kick(30));
    ASSERT_TRUE(sink.wait_for(1));
    // Fired: a kick starts it again.
    EXPECT_TRUE(timer->kick(30));
    ASSERT_TRUE(sink.wait_for(2));

    const auto started = steady::now();
    timer->start(400);
    EXPECT_FALSE(timer->kick(400)); // first half: nothing happens
    std::this_thread::sleep_for(milliseconds(300));
    const auto kicked = steady::now();
    EXPECT_TRUE(timer->kick(400)); // second half: restarted
    ASSERT_TRUE(sink.wait_for(3));
    EXPECT_GE(ms_between(kicked, sink.at(2).at), 400);
    EXPECT_GE(ms_between(started, sink.at(2).at), 700);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(sink.count(), 3u);
}

TEST(TimerTest, DestroyingARunningTimerEndsItWithoutEvent) {
    Sink sink;
    {
        auto timer = make_timer(3);
        sink.subscribe(timer, immediate_executor());
        timer->start(100);
    }
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(sink.count(), 0u);
}

// Keeps posted jobs so that the test can read their names.
class NamingExecutor : public IExecutor {
public:
    void post(job j) override {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(j.get_name());
        j.run();
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }

private:
    std::mutex mutex;
    std::vector<std::string> names;
};

TEST(TimerTest, EachSubscriberGetsOneNamedJobOnItsExecutor) {
    auto naming = std::make_shared<NamingExecutor>();
    job_queue queue("timer test", 0, 1);
    auto timer = make_timer(42);
    Sink on_caller, on_queue;
    on_caller.subscribe(timer, executor(naming));
    on_queue.subscribe(timer, queue);
    timer->start(20);
    ASSERT_TRUE(on_caller.wait_for(1));
    ASSERT_TRUE(on_queue.wait_for(1));
    EXPECT_EQ(naming->taken(), std::vector<std::string>{"Timer::TimerEvent::onTimerEvent"});
    EXPECT_EQ(on_caller.at(0).tag, 42);
    EXPECT_EQ(on_queue.at(0).tag, 42);
    EXPECT_NE(on_caller.at(0).thread, on_queue.at(0).thread);
    EXPECT_NE(on_queue.at(0).thread, std::this_thread::get_id());
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(on_caller.count() + on_queue.count(), 2u);
}

// A handler run on the timer thread during publication that controls its own
// timer.
struct Controller : Subscriber<IITimer::TimerEvent> {
    std::function<void(int)> on_event;
    void onTimerEvent(int n) override { on_event(n); }
};

TEST(TimerTest, HandlerOnTheTimerThreadMayStopRestartAndKick) {
    auto timer = make_timer(5);
    Sink sink;
    Controller control;
    std::atomic<int> fired{0};
    std::vector<bool> kicks;
    control.on_event = [&](int) {
        int n = ++fired;
        if (n == 1) {
            EXPECT_TRUE(timer->start(20)); // restarts once publication is over
        } else if (n == 2) {
            kicks.push_back(timer->kick(20)); // past the half: restarts
            kicks.push_back(timer->kick(20)); // the restart is in its first half
        } else if (n == 3) {
            EXPECT_TRUE(timer->start(20));
            EXPECT_TRUE(timer->stop()); // the later call wins
        }
    };
    control.subscribe(timer, immediate_executor());
    sink.subscribe(timer, immediate_executor());
    timer->start(20);
    ASSERT_TRUE(sink.wait_for(3));
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(fired.load(), 3);
    EXPECT_EQ(sink.count(), 3u);
    EXPECT_EQ(kicks, (std::vector<bool>{true, false}));
    // All on one thread: the timer thread of the first start.
    EXPECT_EQ(sink.at(0).thread, sink.at(2).thread);

    // Other threads control it as before.
    timer->start(20);
    EXPECT_TRUE(sink.wait_for(4));
    timer->stop();
}

// Refuses its first job the way a job queue that cannot start a worker does,
// after asking the timer (from the timer thread) for one more run.
class RefusingExecutor : public IExecutor {
public:
    std::function<void()> before_refusing;
    void post(job j) override {
        if (refused++ == 0) {
            before_refusing();
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        j.run();
    }

private:
    int refused = 0;
};

TEST(TimerTest, WhatAPublicationThrowsBecomesTheTimerThreadsLastError) {
    // Each way fails the first publication and restarts the timer from its
    // own thread; the second one reads that thread's last error.
    struct Case {
        const char* what;
        bool refuse;
        u32 value;
    };
    const u32 again =
        static_cast<u32>(std::make_error_code(std::errc::resource_unavailable_try_again).value());
    for (const Case& c :
         {Case{"handler throws", false, 0}, Case{"executor refuses", true, again}}) {
        SCOPED_TRACE(c.what);
        auto timer = make_timer(4);
        std::mutex mutex;
        std::condition_variable seen;
        int events = 0;
        ErrorRecord second{};
        Controller control;
        control.on_event = [&](int) {
            std::lock_guard<std::mutex> lock(mutex);
            if (++events == 1) {
                timer->start(10);
                throw std::runtime_error("not a library error");
            }
            second = get_last_error();
            seen.notify_all();
        };
        auto refusing = std::make_shared<RefusingExecutor>();
        if (c.refuse) {
            refusing->before_refusing = [&] {
                std::lock_guard<std::mutex> lock(mutex);
                ++events;
                timer->start(10);
            };
        }
        control.subscribe(timer, c.refuse ? executor(refusing) : immediate_executor());
        timer->start(10);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(seen.wait_for(lock, k_late, [&] { return events == 2; }));
        EXPECT_EQ(second.code, ErrorCode::Failure);
        EXPECT_STREQ(second.message, "timer event publication failed");
        EXPECT_EQ(second.value, c.value);
        lock.unlock();
        timer->stop();
    }
}

TEST(TimerTest, HandlerMayReleaseTheLastReference) {
    struct Owner : Subscriber<IITimer::TimerEvent> {
        std::shared_ptr<ITimer> timer;
        std::atomic<bool> released{false};
        void onTimerEvent(int) override {
            timer.reset(); // destroys the timer on its own thread
            released = true;
        }
    } owner;
    owner.timer = make_timer(9);
    owner.subscribe(owner.timer, immediate_executor());
    owner.timer->start(10);
    for (int i = 0; i < 300 && !owner.released; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(owner.released);
    // Give the detached thread time to end under the sanitizers' eyes.
    std::this_thread::sleep_for(milliseconds(100));
}

TEST(TimerTest, ControlFromSeveralThreads) {
    auto timer = make_timer(6);
    Sink sink;
    sink.subscribe(timer, immediate_executor());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&timer, t] {
            for (int i = 0; i < 50; ++i) {
                switch ((i + t) % 3) {
                case 0: timer->start(2); break;
                case 1: timer->kick(4); break;
                default: timer->stop(); break;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    timer->stop();
    const size_t settled = sink.count();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(sink.count(), settled);
}

} // namespace
} // namespace tarnic
