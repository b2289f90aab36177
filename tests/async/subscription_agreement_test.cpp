#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "async/scoped_executor.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::gate;

struct Tock {
    virtual ~Tock() = default;
    virtual void onTock(int) {}
};

struct TockSink : Subscriber<Tock> {
    std::vector<int> seen;
    void onTock(int v) override { seen.push_back(v); }
    using Subscriber<Tock>::subscribes_waiting;
};

auto tock(int v) {
    return [v](Tock* t) { t->onTock(v); };
}

// Fails one subscription: in its hook (a member that cannot be followed, a
// reader that cannot start) or in its own subscribe after the base took the
// subscriber.
class FailingOnceProducer : public Producer<Tock> {
public:
    enum class fails { in_hook, after_adding };
    explicit FailingOnceProducer(fails w) : where(w) {}
    void subscribe(Tock* subscriber, executor ex) override {
        Producer<Tock>::subscribe(subscriber, std::move(ex));
        if (where == fails::after_adding && std::exchange(armed, false))
            throw std::runtime_error("subscribe failed");
    }
    const fails where;
    bool armed = true;

protected:
    void on_subscribe(Tock*) override {
        if (where == fails::in_hook && std::exchange(armed, false))
            throw std::runtime_error("hook failed");
    }
};

TEST(SubscriptionAgreement, AFailedSubscribeLeavesNoTraceOnEitherSide) {
    struct case_t {
        const char* what;
        FailingOnceProducer::fails where;
        bool through_sink;
    };
    const case_t cases[] = {
        {"hook fails, through the sink", FailingOnceProducer::fails::in_hook, true},
        {"subscribe fails after adding, through the sink", FailingOnceProducer::fails::after_adding,
         true},
        {"hook fails, called directly", FailingOnceProducer::fails::in_hook, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto producer = std::make_shared<FailingOnceProducer>(c.where);
        {
            auto gone = std::make_unique<TockSink>();
            if (c.through_sink) {
                EXPECT_THROW(gone->subscribe(producer, immediate_executor()), std::runtime_error);
            } else {
                EXPECT_THROW(producer->subscribe(gone.get(), immediate_executor()),
                             std::runtime_error);
            }
            EXPECT_EQ(producer->subscriber_count(), 0u);
        }
        // Nothing reaches the sink that is gone.
        producer->notify(tock(1), "after a failed subscribe");

        // The sink kept no record either: its next subscribe takes hold.
        TockSink kept;
        producer->armed = true;
        if (c.through_sink) {
            EXPECT_THROW(kept.subscribe(producer, immediate_executor()), std::runtime_error);
            kept.subscribe(producer, immediate_executor());
        } else {
            EXPECT_THROW(producer->subscribe(&kept, immediate_executor()), std::runtime_error);
            producer->subscribe(&kept, immediate_executor());
        }
        EXPECT_EQ(producer->subscriber_count(), 1u);
        producer->notify(tock(2), "subscribed");
        EXPECT_EQ(kept.seen, std::vector<int>{2});
        if (!c.through_sink) producer->unsubscribe(&kept);
    }
}

// Holds the producer's subscribe or unsubscribe at a gate before it looks at
// its map, while the same sink calls the other one.
class GatedTockProducer : public Producer<Tock> {
public:
    void subscribe(Tock* subscriber, executor ex) override {
        if (hold_subscribe.exchange(false)) wait_here();
        Producer<Tock>::subscribe(subscriber, std::move(ex));
    }
    void unsubscribe(Tock* subscriber) override {
        if (hold_unsubscribe.exchange(false)) wait_here();
        Producer<Tock>::unsubscribe(subscriber);
    }
    std::atomic<bool> hold_subscribe{false};
    std::atomic<bool> hold_unsubscribe{false};
    gate entered;
    gate release;

private:
    void wait_here() {
        entered.open();
        EXPECT_TRUE(release.wait_for(std::chrono::seconds(60)));
    }
};

TEST(SubscriptionAgreement, SubscribeAndUnsubscribeOfOnePairAgreeWhicheverLandsLast) {
    struct case_t {
        const char* what;
        bool hold_unsubscribe; // else the subscribe is held
        bool subscribed_at_end;
    };
    const case_t cases[] = {
        {"unsubscribe held, subscribe meanwhile", true, true},
        {"subscribe held, unsubscribe meanwhile", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto producer = std::make_shared<GatedTockProducer>();
        TockSink sink;
        if (c.hold_unsubscribe) {
            sink.subscribe(producer, immediate_executor());
            producer->hold_unsubscribe = true;
        } else {
            producer->hold_subscribe = true;
        }
        std::thread held([&] {
            if (c.hold_unsubscribe)
                sink.unsubscribe(producer);
            else
                sink.subscribe(producer, immediate_executor());
        });
        ASSERT_TRUE(producer->entered.wait_for(std::chrono::seconds(60)));
        if (c.hold_unsubscribe) {
            // The unsubscribe held may still take the sink out: the subscribe
            // waits for it.
            std::atomic<bool> returned{false};
            std::thread meanwhile([&] {
                sink.subscribe(producer, immediate_executor());
                returned = true;
            });
            ASSERT_TRUE(
                test::eventually([&] { return returned || sink.subscribes_waiting() == 1; }));
            EXPECT_FALSE(returned);
            producer->release.open();
            meanwhile.join();
        } else {
            sink.unsubscribe(producer);
            producer->release.open();
        }
        held.join();

        EXPECT_EQ(producer->subscriber_count(), c.subscribed_at_end ? 1u : 0u);
        // The sink's record says the same: its next call changes the producer.
        if (c.subscribed_at_end) {
            producer->notify(tock(1), "kept");
            EXPECT_EQ(sink.seen, std::vector<int>{1});
            sink.unsubscribe(producer);
            EXPECT_EQ(producer->subscriber_count(), 0u);
        } else {
            sink.subscribe(producer, immediate_executor());
            EXPECT_EQ(producer->subscriber_count(), 1u);
        }
    }
}

// Holds each of its first `held` subscribes (two at most) at a gate of its own
// before it looks at its map; its hook fails as often as told (a reader that
// cannot start).
class HeldTockProducer : public Producer<Tock> {
public:
    struct hold {
        gate entered;
        gate release;
    };
    void subscribe(Tock* subscriber, executor ex) override {
        const std::size_t call = calls.fetch_add(1);
        if (call < held) {
            holds[call].entered.open();
            EXPECT_TRUE(holds[call].release.wait_for(std::chrono::seconds(60)));
        }
        Producer<Tock>::subscribe(subscriber, std::move(ex));
    }
    std::array<hold, 2> holds;
    std::size_t held = 2;
    std::atomic<std::size_t> calls{0};
    std::atomic<int> hook_failures{0};

protected:
    void on_subscribe(Tock*) override {
        if (hook_failures.load() > 0) {
            --hook_failures;
            throw std::runtime_error("reader cannot start");
        }
    }
};

// Subscribe, unsubscribe, subscribe of one sink, the two subscribes held in
// the producer at once: whichever lands last, the sink is served through the
// executor of the subscription it holds, not through the one it left.
// When the hook fails for the left one and again for the call made on the held
// one's behalf, the held one's own call still decides.
TEST(SubscriptionAgreement, TheSubscriptionHeldDecidesTheExecutor) {
    struct case_t {
        const char* what;
        bool left_lands_first;
        int hook_failures;
    };
    const case_t cases[] = {
        {"the left subscription lands first", true, 0},
        {"the held subscription lands first", false, 0},
        {"the left lands first, its hook fails twice", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool left_lands_first = c.left_lands_first;
        auto producer = std::make_shared<HeldTockProducer>();
        producer->hook_failures = c.hook_failures;
        TockSink sink;
        auto scope = std::make_unique<scoped_executor>(immediate_executor());
        const executor left = *scope;
        bool left_failed = false;
        std::thread first([&] {
            try {
                sink.subscribe(producer, left);
            } catch (const std::runtime_error&) {
                left_failed = true;
            }
        });
        ASSERT_TRUE(producer->holds[0].entered.wait_for(std::chrono::seconds(60)));
        sink.unsubscribe(producer);
        std::atomic<bool> held_returned{false};
        std::thread second([&] {
            sink.subscribe(producer, immediate_executor());
            held_returned = true;
        });
        ASSERT_TRUE(producer->holds[1].entered.wait_for(std::chrono::seconds(60)));
        if (left_lands_first) {
            producer->holds[0].release.open();
            first.join();
            producer->holds[1].release.open();
        } else {
            // The left one may still reach the producer after it: the held
            // one returns only once the left one has settled.
            producer->holds[1].release.open();
            ASSERT_TRUE(
                test::eventually([&] { return held_returned || sink.subscribes_waiting() == 1; }));
            EXPECT_FALSE(held_returned);
            producer->holds[0].release.open();
            first.join();
        }
        second.join();

        EXPECT_EQ(left_failed, c.hook_failures != 0);
        EXPECT_EQ(producer->subscriber_count(), 1u);
        scope.reset();
        producer->notify(tock(5), "after the left scope closed");
        EXPECT_EQ(sink.seen, std::vector<int>{5});
        // The record agrees: the next calls change the producer.
        sink.unsubscribe(producer);
        EXPECT_EQ(producer->subscriber_count(), 0u);
        sink.subscribe(producer, immediate_executor());
        EXPECT_EQ(producer->subscriber_count(), 1u);
    }
}

// A second subscribe of a pair whose first is still on its way returns only
// once the sink is in the producer: an event published right after it
// returned arrives, and a first subscribe that fails leaves the second one
// to try on its own, not reporting success for a sink subscribed nowhere.
TEST(SubscriptionAgreement, ASecondSubscribeReturnsOnceTheSinkIsSubscribed) {
    struct case_t {
        const char* what;
        int hook_failures;
        bool first_holds, second_holds;
    };
    const case_t cases[] = {
        {"the first succeeds", 0, true, true},
        {"the first fails, the second succeeds", 1, false, true},
        {"both fail", 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto producer = std::make_shared<HeldTockProducer>();
        producer->hook_failures = c.hook_failures;
        producer->held = 1;
        TockSink sink;
        bool first_ok = false;
        std::thread first([&] {
            try {
                sink.subscribe(producer, immediate_executor());
                first_ok = true;
            } catch (const std::runtime_error&) {
            }
        });
        ASSERT_TRUE(producer->holds[0].entered.wait_for(std::chrono::seconds(60)));

        std::atomic<bool> second_returned{false};
        bool second_ok = false;
        std::thread second([&] {
            try {
                sink.subscribe(producer, immediate_executor());
                second_ok = true;
                producer->notify(tock(1), "right after the second subscribe");
            } catch (const std::runtime_error&) {
            }
            second_returned = true;
        });
        ASSERT_TRUE(
            test::eventually([&] { return second_returned || sink.subscribes_waiting() == 1; }));
        producer->holds[0].release.open();
        first.join();
        second.join();

        EXPECT_EQ(first_ok, c.first_holds);
        EXPECT_EQ(second_ok, c.second_holds);
        EXPECT_EQ(producer->subscriber_count(), c.second_holds ? 1u : 0u);
        EXPECT_EQ(sink.seen, c.second_holds ? std::vector<int>{1} : std::vector<int>{});
        // Neither side kept a trace of a failed subscribe.
        sink.subscribe(producer, immediate_executor());
        EXPECT_EQ(producer->subscriber_count(), 1u);
    }
}

// Holds its first unsubscribe before it looks at its map and, when told, its
// next subscribe once the base has taken it; its hook fails as often as told
// (a reader that cannot start).
class UnsubscribeHeldProducer : public Producer<Tock> {
public:
    struct hold {
        gate entered;
        gate release;
        void here() {
            entered.open();
            EXPECT_TRUE(release.wait_for(std::chrono::seconds(60)));
        }
    };
    void subscribe(Tock* subscriber, executor ex) override {
        Producer<Tock>::subscribe(subscriber, std::move(ex));
        if (hold_subscribe.exchange(false)) subscribe_held.here();
    }
    void unsubscribe(Tock* subscriber) override {
        if (hold_unsubscribe.exchange(false)) unsubscribe_held.here();
        Producer<Tock>::unsubscribe(subscriber);
    }
    hold subscribe_held, unsubscribe_held;
    std::atomic<bool> hold_subscribe{false};
    std::atomic<bool> hold_unsubscribe{false};
    std::atomic<int> hook_failures{0};

protected:
    void on_subscribe(Tock*) override {
        if (hook_failures.load() > 0) {
            --hook_failures;
            throw std::runtime_error("reader cannot start");
        }
    }
};

// A subscribed sink unsubscribes on one thread and subscribes again on
// another. The subscribe's own call finds the sink still in the producer; the
// unsubscribe lands after it and, settling, subscribes on its behalf, where
// the hook may fail. A subscribe that returns has the sink served and its
// record agreeing; one that fails reports the hook's failure and leaves no
// trace. A hook that failed while its own call was still under way may have
// landed first: it calls once more. A second subscribe behind it tries on its
// own; an unsubscribe meanwhile ends it with the sink unsubscribed.
TEST(SubscriptionAgreement, ASubscribeBehindAnUnsubscribeIsInForceOrReportsTheHook) {
    enum class then { nothing, second_subscribe, unsubscribe };
    struct case_t {
        const char* what;
        bool own_call_under_way; // held in the producer until the unsubscribe settled
        int hook_failures;
        then meanwhile;
        bool subscribe_holds;
    };
    const case_t cases[] = {
        {"its own call returned, the hook succeeds", false, 0, then::nothing, true},
        {"its own call returned, the hook fails", false, 1, then::nothing, false},
        {"its own call under way, the hook fails once", true, 1, then::nothing, true},
        {"its own call under way, the hook fails twice", true, 2, then::nothing, false},
        {"the hook fails, a second subscribe behind it", false, 1, then::second_subscribe, false},
        {"an unsubscribe while it waits", false, 0, then::unsubscribe, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto producer = std::make_shared<UnsubscribeHeldProducer>();
        TockSink sink;
        sink.subscribe(producer, immediate_executor());
        producer->hook_failures = c.hook_failures;
        producer->hold_unsubscribe = true;
        producer->hold_subscribe = c.own_call_under_way;

        std::thread leaving([&] { sink.unsubscribe(producer); });
        ASSERT_TRUE(producer->unsubscribe_held.entered.wait_for(std::chrono::seconds(60)));

        std::atomic<bool> returned{false};
        bool ok = false;
        std::string failure;
        std::thread again([&] {
            try {
                sink.subscribe(producer, immediate_executor());
                ok = true;
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
            returned = true;
        });
        std::atomic<bool> second_ok{false};
        std::thread second;
        if (c.own_call_under_way) {
            ASSERT_TRUE(producer->subscribe_held.entered.wait_for(std::chrono::seconds(60)));
            producer->unsubscribe_held.release.open();
            leaving.join();
            producer->subscribe_held.release.open();
        } else {
            // Its own call has returned; it waits for the unsubscribe.
            ASSERT_TRUE(
                test::eventually([&] { return returned || sink.subscribes_waiting() == 1; }));
            if (c.meanwhile == then::second_subscribe) {
                second = std::thread([&] {
                    sink.subscribe(producer, immediate_executor());
                    second_ok = true;
                });
                ASSERT_TRUE(
                    test::eventually([&] { return second_ok || sink.subscribes_waiting() == 2; }));
            }
            if (c.meanwhile == then::unsubscribe) {
                sink.unsubscribe(producer);
                ASSERT_TRUE(test::eventually([&] { return returned.load(); }));
            }
            producer->unsubscribe_held.release.open();
            leaving.join();
        }
        again.join();
        if (second.joinable()) second.join();

        EXPECT_EQ(ok, c.subscribe_holds);
        if (!ok) {
            EXPECT_EQ(failure, "reader cannot start");
        }
        const bool served = c.meanwhile == then::second_subscribe
                                ? second_ok.load()
                                : ok && c.meanwhile != then::unsubscribe;
        EXPECT_EQ(producer->subscriber_count(), served ? 1u : 0u);
        producer->notify(tock(1), "after the race");
        EXPECT_EQ(sink.seen, served ? std::vector<int>{1} : std::vector<int>{});
        // The record agrees with the producer: the next calls change it.
        if (served) {
            sink.unsubscribe(producer);
            EXPECT_EQ(producer->subscriber_count(), 0u);
        }
        sink.subscribe(producer, immediate_executor());
        EXPECT_EQ(producer->subscriber_count(), 1u);
    }
}

// Keeps posted jobs until a thread of the test runs them: that thread stands
// for an executor's.
class HeldJobs : public IExecutor {
public:
    void post(job j) override {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(j));
    }
    std::vector<job> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(jobs);
    }

private:
    std::mutex mutex;
    std::vector<job> jobs;
};

// Runs what it is given in its first delivery (a handler that subscribes
// again).
struct ReenteringSink : Subscriber<Tock> {
    std::function<void()> in_delivery;
    std::vector<int> seen;
    void onTock(int v) override {
        seen.push_back(v);
        if (auto reenter = std::exchange(in_delivery, nullptr)) reenter();
    }
    using Subscriber<Tock>::subscribes_waiting;
};

// Its unsubscribe takes the sink out, then its hook waits for what the test
// names (the deliveries in flight to end, a lock the caller holds). A
// subscribe of the sink that waits for this unsubscribe meanwhile would keep
// it there for a whole bound: that is seen here rather than waited out.
class WaitingUnsubscribeProducer : public Producer<Tock> {
public:
    std::function<bool()> done_waiting;
    std::function<bool()> waited_for;
    gate entered;
    std::atomic<bool> deadlocked{false};

protected:
    void on_unsubscribe(Tock*) override {
        if (!done_waiting) return;
        entered.open();
        EXPECT_TRUE(test::eventually([&] { return done_waiting() || waited_for(); }));
        deadlocked = !done_waiting();
    }
};

// An unsubscribe whose hook, after the sink was taken out, waits for the
// thread that now subscribes the sink again: that subscribe does not wait for
// it, and the sink is served once both returned.
TEST(SubscriptionAgreement, ASubscribeDoesNotWaitForAnUnsubscribeThatWaitsForIt) {
    enum class holds { a_delivery, a_lock };
    struct case_t {
        const char* what;
        holds by;
    };
    const case_t cases[] = {
        {"the unsubscribe drains a delivery that subscribes again", holds::a_delivery},
        {"its hook takes a lock that the subscribing thread holds", holds::a_lock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto producer = std::make_shared<WaitingUnsubscribeProducer>();
        ReenteringSink sink;
        auto deliveries = std::make_shared<HeldJobs>();
        sink.subscribe(producer, executor(deliveries));
        std::mutex held;
        gate holding, go;
        std::atomic<bool> returned{false};
        bool ok = false;
        const auto subscribe_again = [&] {
            try {
                sink.subscribe(producer, immediate_executor());
                ok = true;
            } catch (const TarnicException&) {
            }
        };
        std::thread other;
        if (c.by == holds::a_delivery) {
            sink.in_delivery = [&] {
                holding.open();
                EXPECT_TRUE(go.wait_for(std::chrono::seconds(60)));
                subscribe_again();
            };
            producer->notify(tock(1), "in flight");
            other = std::thread([&] {
                for (job& delivery : deliveries->take())
                    delivery.run();
                returned = true;
            });
            producer->done_waiting = [&] { return returned.load(); };
        } else {
            other = std::thread([&] {
                std::lock_guard<std::mutex> lock(held);
                holding.open();
                EXPECT_TRUE(go.wait_for(std::chrono::seconds(60)));
                subscribe_again();
                returned = true;
            });
            producer->done_waiting = [&] {
                if (!held.try_lock()) return false;
                held.unlock();
                return true;
            };
        }
        producer->waited_for = [&] { return sink.subscribes_waiting() != 0; };
        ASSERT_TRUE(holding.wait_for(std::chrono::seconds(60)));
        std::thread leaving([&] { sink.unsubscribe(producer); });
        ASSERT_TRUE(producer->entered.wait_for(std::chrono::seconds(60)));
        go.open();
        leaving.join();
        other.join();

        EXPECT_FALSE(producer->deadlocked);
        EXPECT_TRUE(ok);
        EXPECT_EQ(producer->subscriber_count(), 1u);
        producer->notify(tock(2), "subscribed again");
        const std::vector<int> expected =
            c.by == holds::a_delivery ? std::vector<int>{1, 2} : std::vector<int>{2};
        EXPECT_EQ(sink.seen, expected);
        // The record agrees: the next call changes the producer.
        sink.unsubscribe(producer);
        EXPECT_EQ(producer->subscriber_count(), 0u);
    }
}

// Its unsubscribe holds at a gate before it looks at its map; its hook then
// runs what it is given (a delivery that subscribes the sink again). Its
// subscription hook fails as often as told (a reader that cannot start).
class ReenteringTockProducer : public Producer<Tock> {
public:
    void unsubscribe(Tock* subscriber) override {
        if (in_unsubscribe) {
            entered.open();
            EXPECT_TRUE(release.wait_for(std::chrono::seconds(60)));
        }
        Producer<Tock>::unsubscribe(subscriber);
    }
    std::function<void()> in_unsubscribe;
    gate entered;
    gate release;
    std::atomic<int> hook_failures{0};

protected:
    void on_subscribe(Tock*) override {
        if (hook_failures.load() > 0) {
            --hook_failures;
            throw std::runtime_error("reader cannot start");
        }
    }
    void on_unsubscribe(Tock*) override {
        if (in_unsubscribe) std::exchange(in_unsubscribe, nullptr)();
    }
};

// While another thread's subscribe waits for an unsubscribe to settle, that
// unsubscribe's hook subscribes the sink again: it cannot wait for the one
// that waits for it. Each of the two that returns has the sink served; one
// whose hook failed reports it.
TEST(SubscriptionAgreement, AHookSubscribingAgainDoesNotWaitForTheSubscribeBehindIt) {
    struct case_t {
        const char* what;
        int hook_failures;
        bool inner_holds, behind_holds;
    };
    const case_t cases[] = {
        {"the hook succeeds", 0, true, true},
        {"the hook fails once", 1, false, true},
        {"the hook fails twice", 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto producer = std::make_shared<ReenteringTockProducer>();
        TockSink sink;
        sink.subscribe(producer, immediate_executor());
        producer->hook_failures = c.hook_failures;
        bool inner_ok = false;
        std::atomic<bool> inner_returned{false};
        producer->in_unsubscribe = [&] {
            try {
                sink.subscribe(producer, immediate_executor());
                inner_ok = true;
            } catch (const std::runtime_error&) {
            }
            inner_returned = true;
        };
        std::thread leaving([&] { sink.unsubscribe(producer); });
        ASSERT_TRUE(producer->entered.wait_for(std::chrono::seconds(60)));

        std::atomic<bool> returned{false};
        bool ok = false;
        std::thread again([&] {
            try {
                sink.subscribe(producer, immediate_executor());
                ok = true;
            } catch (const std::runtime_error&) {
            }
            returned = true;
        });
        ASSERT_TRUE(test::eventually([&] { return returned || sink.subscribes_waiting() == 1; }));
        producer->release.open();
        leaving.join();
        again.join();

        EXPECT_TRUE(inner_returned);
        EXPECT_EQ(inner_ok, c.inner_holds);
        EXPECT_EQ(ok, c.behind_holds);
        const bool served = c.inner_holds || c.behind_holds;
        EXPECT_EQ(producer->subscriber_count(), served ? 1u : 0u);
        producer->notify(tock(1), "after both");
        EXPECT_EQ(sink.seen, served ? std::vector<int>{1} : std::vector<int>{});
        // The record agrees with the producer: the next calls change it.
        if (served) {
            sink.unsubscribe(producer);
            EXPECT_EQ(producer->subscriber_count(), 0u);
        }
        sink.subscribe(producer, immediate_executor());
        EXPECT_EQ(producer->subscriber_count(), 1u);
    }
}

} // namespace
} // namespace tarnic
