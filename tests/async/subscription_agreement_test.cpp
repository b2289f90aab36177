#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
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
        if (c.hold_unsubscribe)
            sink.subscribe(producer, immediate_executor());
        else
            sink.unsubscribe(producer);
        producer->release.open();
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

} // namespace
} // namespace tarnic
