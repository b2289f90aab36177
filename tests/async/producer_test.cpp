/*
 * Checks how a producer turns one notify call into a delivery per subscriber, each on the executor
 * given at subscription, and how a subscriber keeps track of its producers and leaves them when
 * destroyed. A holding executor stores the posted jobs so that a test can count them and then run
 * or fail them by hand. The immediate executor delivers inside notify, and a real job queue
 * delivers on its worker. Recording subscribers and overridden hooks show what arrived and when a
 * producer gained or lost a subscriber.
 */
#include <gtest/gtest.h>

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

#include "async/error_record.h"
#include "async/executors.h"
#include "async/job_queue.h"
#include "async/producer.h"

namespace tarnic {
namespace {

struct Ping {
    virtual ~Ping() = default;
    virtual void onPing(int) {}
};

// Keeps posted jobs until the test runs them.
class HoldingExecutor : public IExecutor {
public:
    // Only stores the job, so a notify that posts here returns before the handler has been called.
    void post(job j) override {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(j));
    }
    // Returns the held jobs in posting order and leaves the vector empty, so the next take gives
    // only what was posted since. The result is built before the lock guard is destroyed, so the
    // move happens under the mutex.
    std::vector<job> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(jobs);
    }

private:
    std::mutex mutex;
    std::vector<job> jobs;
};

// Keeps the concrete pointer beside the handle, because take is not part of the executor
// interface. The member order matters: ex is initialised from impl.
struct Holding {
    std::shared_ptr<HoldingExecutor> impl = std::make_shared<HoldingExecutor>();
    executor ex{impl};
    std::vector<job> take() { return impl->take(); }
};

// A plain E object that records what reaches it.
struct Recorder : Ping {
    // These vectors have no lock, so deliveries to a Recorder must run on the test's own thread;
    // Sink below is for the other cases.
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    void onPing(int v) override {
        seen.push_back(v);
        threads.push_back(std::this_thread::get_id());
    }
};

class CountingProducer : public Producer<Ping> {
public:
    std::vector<Ping*> subscribed, unsubscribed;
    u32 count_in_hook = 0;

protected:
    void on_subscribe(Ping* s) override {
        subscribed.push_back(s);
        count_in_hook = subscriber_count(); // the lock is not held here
    }
    void on_unsubscribe(Ping* s) override { unsubscribed.push_back(s); }
};

// The handler carries its own copy of v, so a held job can still run it after notify has returned.
auto ping(int v) {
    return [v](Ping* p) { p->onPing(v); };
}

TEST(ProducerTest, SubscribeAgainReplacesTheExecutorAndRunsHooksOnce) {
    CountingProducer producer;
    Holding first, second;
    Recorder a;
    producer.subscribe(&a, first.ex);
    // The subscriber pointer is the key: the same pointer with another executor changes the entry
    // and adds none. The count stays 1, the hook is not called again, and the next ping goes to
    // second alone.
    producer.subscribe(&a, second.ex);
    EXPECT_EQ(producer.subscriber_count(), 1u);
    EXPECT_EQ(producer.subscribed, std::vector<Ping*>{&a});
    // The hook already saw a count of 1, so the subscriber is added before on_subscribe runs.
    EXPECT_EQ(producer.count_in_hook, 1u);

    producer.notify(ping(1), "Test::Ping::onPing");
    EXPECT_TRUE(first.take().empty());
    EXPECT_EQ(second.take().size(), 1u);

    Recorder absent;
    // Removing a pointer that is not subscribed must not call the hook.
    producer.unsubscribe(&absent);
    EXPECT_TRUE(producer.unsubscribed.empty());
    producer.unsubscribe(&a);
    EXPECT_EQ(producer.unsubscribed, std::vector<Ping*>{&a});
    EXPECT_EQ(producer.subscriber_count(), 0u);

    producer.notify(ping(2), "Test::Ping::onPing");
    EXPECT_TRUE(second.take().empty());
}

TEST(ProducerTest, NotifyPostsOneNamedJobPerSubscriberInKeyOrder) {
    Producer<Ping> producer;
    Holding holding;
    Recorder r[4];
    // Array elements have rising addresses, so subscribing from r[3] down to r[0] makes key order
    // the reverse of subscription order. The deliveries must come out as r[0] to r[3].
    for (int i = 3; i >= 0; --i)
        producer.subscribe(&r[i], holding.ex);

    std::vector<Ping*> order;
    producer.notify([&order](Ping* p) { order.push_back(p); }, "Test::Ping::onPing");
    std::vector<job> jobs = holding.take();
    ASSERT_EQ(jobs.size(), 4u);
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].get_name(), "Test::Ping::onPing");
        ASSERT_TRUE(jobs[i].invoker_ptr());
        if (i > 0) {
            // With an invoker of its own, each delivery can be wrapped or failed without touching
            // its neighbours.
            EXPECT_NE(jobs[i].invoker_ptr(), jobs[i - 1].invoker_ptr());
        }
        jobs[i].run();
    }
    EXPECT_EQ(order, (std::vector<Ping*>{&r[0], &r[1], &r[2], &r[3]}));

    Producer<Ping> empty;
    empty.notify(ping(1), "nobody"); // nothing to post
}

TEST(ProducerTest, DeliveryFollowsTheInvoker) {
    Producer<Ping> producer;
    Holding holding;
    Recorder r;
    producer.subscribe(&r, holding.ex);

    // A wrapper in the invoker runs the body.
    producer.notify(ping(1), "wrapped");
    std::vector<job> jobs = holding.take();
    ASSERT_EQ(jobs.size(), 1u);
    int wrapped = 0;
    // From here on run() hands the body to this wrapper, and the handler is reached only because
    // the wrapper calls body().
    jobs[0].invoker_ptr()->assign(
        [&wrapped](std::function<void()> body) {
            ++wrapped;
            body();
        },
        "test_wrapper");
    jobs[0].run();
    EXPECT_EQ(wrapped, 1);
    EXPECT_EQ(r.seen, std::vector<int>{1});

    // A refused delivery ends silently, without the handler.
    for (auto error :
         {std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)),
          std::make_exception_ptr(TarnicException(ErrorCode::ShuttingDown, nullptr, 0))}) {
        producer.notify(ping(2), "refused");
        jobs = holding.take();
        ASSERT_EQ(jobs.size(), 1u);
        // The job is ended with the error in place of a normal run. The error must not escape to
        // the caller, and the 2 must not show up in seen.
        EXPECT_NO_THROW(jobs[0].fail(error));
    }
    EXPECT_EQ(r.seen, std::vector<int>{1});
}

TEST(ProducerTest, LibraryErrorsOfHandlersAreDroppedOthersPropagate) {
    Producer<Ping> producer;
    Holding holding;
    Recorder r;
    producer.subscribe(&r, holding.ex);

    producer.notify([](Ping*) { throw TarnicException(ErrorCode::NotConnected, nullptr, 0); }, "a");
    producer.notify([](Ping*) { throw executor_error(executor_errc::capture_expired); }, "b");
    producer.notify([](Ping*) { throw std::runtime_error("c"); }, "c");
    std::vector<job> jobs = holding.take();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_NO_THROW(jobs[0].run());
    EXPECT_NO_THROW(jobs[1].run());
    // An exception that is neither of the two library types is not hidden by the delivery; it
    // reaches whoever runs the job.
    EXPECT_THROW(jobs[2].run(), std::runtime_error);
}

TEST(ProducerTest, ExpiredWeakExecutorEndsTheDeliverySilently) {
    Producer<Ping> producer;
    Recorder r;
    auto owner = std::make_shared<int>(0);
    // The executor depends on owner, not on the recorder or the producer. Once owner is reset, the
    // second ping is refused although r is still subscribed, and notify must not throw because of
    // it.
    producer.subscribe(&r, make_weak_executor(immediate_executor(), owner));
    producer.notify(ping(1), "alive");
    owner.reset();
    EXPECT_NO_THROW(producer.notify(ping(2), "expired"));
    EXPECT_EQ(r.seen, std::vector<int>{1});
}

TEST(ProducerTest, ImmediateDeliveryRunsInsideNotifyAndMayUnsubscribe) {
    Producer<Ping> producer;
    // Leaves the producer from within its own delivery. As this happens inside notify, it works
    // only if notify neither holds the producer's lock nor walks the live list of subscribers
    // while it delivers.
    struct Leaver : Ping {
        Producer<Ping>* from = nullptr;
        int calls = 0;
        void onPing(int) override {
            ++calls;
            from->unsubscribe(this);
        }
    } a, b;
    a.from = b.from = &producer;
    producer.subscribe(&a, immediate_executor());
    producer.subscribe(&b, immediate_executor());
    producer.notify(ping(1), "immediate");
    // Both were in the copy taken before the first delivery.
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(producer.subscriber_count(), 0u);
}

// Guards its records with a mutex because a queue's worker may deliver while the test thread
// reads.
struct Sink : Subscriber<Ping> {
    std::mutex mutex;
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    void onPing(int v) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(v);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST(SubscriberTest, SubscribesOncePerProducerWithItsEventPart) {
    auto producer = std::make_shared<CountingProducer>();
    Holding first, second;
    {
        Sink sink;
        sink.subscribe(producer, first.ex);
        sink.subscribe(producer, second.ex);
        EXPECT_EQ(producer->subscriber_count(), 1u);
        ASSERT_EQ(producer->subscribed.size(), 1u);
        // The producer knows the sink by its Ping part, whose address may differ from that of the
        // whole object, hence the cast.
        EXPECT_EQ(producer->subscribed[0], static_cast<Ping*>(&sink));

        sink.unsubscribe(producer);
        EXPECT_EQ(producer->subscriber_count(), 0u);
        sink.unsubscribe(producer); // not recorded any more: nothing
        EXPECT_EQ(producer->unsubscribed.size(), 1u);

        // Left subscribed on purpose, so that the destructor has something to undo; that is the
        // second entry expected in unsubscribed below.
        sink.subscribe(producer, second.ex);
        EXPECT_EQ(producer->subscriber_count(), 1u);
    }
    // The destructor left the producer.
    EXPECT_EQ(producer->subscriber_count(), 0u);
    EXPECT_EQ(producer->unsubscribed.size(), 2u);
}

// Hooks that call back into the sink at once, as a hook that delivers on the
// immediate executor would, on this thread or on another one it waits for.
class ReentrantProducer : public Producer<Ping> {
public:
    std::function<void()> in_subscribe, in_unsubscribe;

protected:
    // The exchange clears the callback before calling it, so it fires once even if it leads back
    // into this producer, and the callable stays alive in the temporary while it runs.
    void on_subscribe(Ping*) override {
        if (in_subscribe) std::exchange(in_subscribe, nullptr)();
    }
    // Being used up after one call matters here too: the sink's destructor unsubscribes again and
    // must not subscribe itself anew through the callback.
    void on_unsubscribe(Ping*) override {
        if (in_unsubscribe) std::exchange(in_unsubscribe, nullptr)();
    }
};

TEST(SubscriberTest, ProducerHooksMayCallBackIntoTheSink) {
    auto first = std::make_shared<ReentrantProducer>();
    auto second = std::make_shared<ReentrantProducer>();
    auto third = std::make_shared<ReentrantProducer>();
    {
        Sink sink;
        // The sink's lock is not held while the producer runs.
        first->in_subscribe = [&] {
            // The join keeps the outer subscribe from returning until the other thread's subscribe
            // is done. If the sink held its lock across the hook, the two would wait for each
            // other forever.
            std::thread([&] { sink.subscribe(second, immediate_executor()); }).join();
        };
        sink.subscribe(first, immediate_executor());
        EXPECT_EQ(first->subscriber_count(), 1u);
        EXPECT_EQ(second->subscriber_count(), 1u);

        // Unsubscribed while its subscription is under way: the later call wins,
        // and the sink keeps no record of it.
        third->in_subscribe = [&] { sink.unsubscribe(third); };
        sink.subscribe(third, immediate_executor());
        EXPECT_EQ(third->subscriber_count(), 0u);
        // The callback was used up by the call above, so this subscription goes through
        // undisturbed.
        sink.subscribe(third, immediate_executor());
        EXPECT_EQ(third->subscriber_count(), 1u);

        // Subscribed again while it is being unsubscribed.
        first->in_unsubscribe = [&] { sink.subscribe(first, immediate_executor()); };
        // The callback subscribes the sink again before this call returns. A count of 1 and the
        // delivered 8 show that the outer call does not take the newer subscription away.
        sink.unsubscribe(first);
        EXPECT_EQ(first->subscriber_count(), 1u);
        first->notify(ping(8), "again");
        EXPECT_EQ(sink.seen, std::vector<int>{8});
    }
    // The destructor left all three: each was recorded.
    EXPECT_EQ(first->subscriber_count(), 0u);
    EXPECT_EQ(second->subscriber_count(), 0u);
    EXPECT_EQ(third->subscriber_count(), 0u);
}

TEST(SubscriberTest, OutlivesItsProducers) {
    // Declared before the producers and so destroyed after them: its destructor runs when the
    // test's references to all three are gone.
    Sink sink;
    auto gone = std::make_shared<Producer<Ping>>();
    auto alive = std::make_shared<CountingProducer>();
    sink.subscribe(gone, immediate_executor());
    sink.subscribe(alive, immediate_executor());
    gone.reset();
    // A new producer at whatever address is a new producer.
    auto fresh = std::make_shared<Producer<Ping>>();
    sink.subscribe(fresh, immediate_executor());
    EXPECT_EQ(fresh->subscriber_count(), 1u);
    // Goes straight to the producer and not through the sink, whose earlier subscribe call was the
    // one that set this up.
    fresh->unsubscribe(&sink);
    alive->notify(ping(5), "alive");
    EXPECT_EQ(sink.seen, std::vector<int>{5});
}

TEST(SubscriberTest, DeliveredOnTheSubscriptionsExecutor) {
    auto producer = std::make_shared<Producer<Ping>>();
    // With a single worker the twenty pings arrive in the order they were posted, which the value
    // check relies on.
    job_queue queue("producer test", 0, 1);
    Sink sink;
    sink.subscribe(producer, queue);
    for (int i = 0; i < 20; ++i)
        producer->notify(ping(i), "queued");
    auto delivered = [&sink] {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.seen.size();
    };
    // Polls every 5 ms for about five seconds at most. Running out of time is not reported here;
    // the size check after the stop fails instead.
    for (int waited = 0; delivered() < 20 && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After the stop the worker no longer touches the sink, so the checks below can read seen and
    // threads without the lock.
    queue.stop();
    ASSERT_EQ(sink.seen.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sink.seen[i], i);
    for (auto id : sink.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SubscriberTest, ConcurrentSubscriptionsAndNotifications) {
    // Deliveries are held, never run: a sink that is gone may still be the
    // target of a job posted before it left.
    auto producer = std::make_shared<Producer<Ping>>();
    Holding holding;
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        while (!done) {
            producer->notify(ping(1), "busy");
            // Throws the held jobs away without running them, which also keeps them from piling
            // up.
            holding.take();
        }
    });
    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t) {
        churn.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Sink sink;
                sink.subscribe(producer, holding.ex);
                // Odd rounds leave explicitly and even rounds leave through the destructor, so
                // both ways compete with the running notify.
                if (i % 2) sink.unsubscribe(producer);
                (void)producer->subscriber_count();
            }
        });
    }
    for (auto& t : churn)
        t.join();
    // Set only after the churn threads are joined, so notifications go on for as long as sinks
    // come and go.
    done = true;
    notifier.join();
    // Three threads with 200 rounds each made 600 sinks; a count of 0 means that each of them was
    // removed.
    EXPECT_EQ(producer->subscriber_count(), 0u);
}

} // namespace
} // namespace tarnic
