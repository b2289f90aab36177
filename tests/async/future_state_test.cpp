/*
 * Exercises the shared state beneath promises and futures directly: most tests make a bare state,
 * attach callbacks, a kept-alive state or future counts, complete it with a value, an exception or
 * make_ready, then look at what it reports. No future object keeps the count here, so the tests
 * call add_future and release_future themselves. Callbacks mostly go to the immediate executor,
 * which runs them inside the call that posts them, so results can be checked on the next line
 * without waiting.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/future_state.h"
#include "async/job_queue.h"
#include "support/test_helpers.h"

namespace tarnic {
namespace {

using state_ptr = std::shared_ptr<future_shared_state_void>;

state_ptr new_state() {
    return std::make_shared<future_shared_state_void>();
}

// Returns null when get() comes back normally, so a null result stands for success. Otherwise the
// pointer refers to the exception that was thrown, and comparing two results with == asks whether
// both are the same exception object, not whether their texts match.
std::exception_ptr caught_by_get(future_shared_state_void& s) {
    try {
        s.get();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(FutureState, StoredExceptionIsRethrownByEveryGet) {
    auto s = new_state();
    s->set_exception(std::make_exception_ptr(std::runtime_error("boom")));
    std::exception_ptr first = caught_by_get(*s);
    std::exception_ptr second = caught_by_get(*s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second); // the same object, never consumed
    EXPECT_TRUE(s->is_observed());
}

TEST(FutureState, ExceptionTextNamesTheTypeAndWhat) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    // The description is the type name, a comma and what(). The what() of the library's own errors
    // already opens with the class name, which is why that name shows twice. An int has no what(),
    // so it gets a fixed text.
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("boom")), "std::runtime_error, boom"},
        {std::make_exception_ptr(future_error(future_errc::broken_promise)),
         "tarnic::future_error, future_error, broken_promise"},
        {std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)),
         "tarnic::executor_error, executor_error, job_queue_stopped"},
        {std::make_exception_ptr(42), "not std::exception"},
    };
    for (const Case& c : cases) {
        auto s = new_state();
        s->set_exception(c.error);
        EXPECT_EQ(s->description(), c.text);
        EXPECT_EQ(caught_by_get(*s), c.error) << "stored unchanged, not wrapped";
    }
}

TEST(FutureState, SecondCompletionIsRefusedAndFirstResultStays) {
    auto s = std::make_shared<future_shared_state<std::string>>();
    s->set_value(std::string("first"));
    try {
        s->set_value(std::string("second"));
        FAIL() << "second completion accepted";
    } catch (const future_error& e) {
        EXPECT_EQ(e.code(), future_errc::promise_already_satisfied);
        EXPECT_STREQ(e.what(), "future_error, promise_already_satisfied");
    }
    // The other two ways to complete are refused as well. The empty description and the null from
    // caught_by_get below show that the late exception left no mark beside the value.
    EXPECT_THROW(s->set_exception(std::make_exception_ptr(std::runtime_error("late"))),
                 future_error);
    EXPECT_THROW(s->make_ready(), future_error);
    EXPECT_TRUE(s->is_ready());
    EXPECT_EQ(s->description(), "");
    EXPECT_EQ(caught_by_get(*s), nullptr);
    EXPECT_EQ(s->copy_value(), "first");
}

TEST(FutureState, CompletionWakesEveryWaiter) {
    auto s = new_state();
    // The threads may reach wait() before or after make_ready(), and both orders have to return. A
    // waiter that was missed would show as a join that hangs, not as a failed expectation.
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([s] { s->wait(); });
    s->make_ready();
    for (auto& t : waiters)
        t.join();
    EXPECT_TRUE(s->is_ready());
}

TEST(FutureState, CallbacksRunInOrderAndOneThatThrowsStopsNone) {
    auto s = new_state();
    std::vector<int> order;
    for (int i = 1; i <= 3; ++i) {
        s->add_callback(
            [i, &order] {
                order.push_back(i);
                // The number is recorded before the throw, so callback 1 still counts as run. The
                // exception must stay inside the state: if it left make_ready(), this test would
                // end there.
                if (i == 1) throw std::runtime_error("first callback fails");
            },
            job::make_invoker(), "cb", immediate_executor(), false, {});
    }
    EXPECT_EQ(s->pending_callbacks(), 3u);
    s->make_ready();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s->pending_callbacks(), 0u);
}

TEST(FutureState, CallbackOnReadyStateIsPostedByTheRegisteringThread) {
    auto s = new_state();
    s->make_ready();
    std::thread::id ran_on;
    // The state is already complete, so the callback is posted from within add_callback and not
    // stored. The immediate executor runs it on this thread, so ran_on is set once the call
    // returns.
    s->add_callback([&] { ran_on = std::this_thread::get_id(); }, job::make_invoker(), "late",
                    immediate_executor(), false, {});
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(s->pending_callbacks(), 0u);
}

TEST(FutureState, CallbackOnJobQueueIsOnlyQueuedBySetValue) {
    // A queue that starts no worker: the job can only wait until stop.
    job_queue q("no workers", 0, 0);
    auto s = new_state();
    bool ran = false;
    // The job and the run_inner call in its body share this invoker, which is how the body learns
    // that the job was failed. On stop() the outer callable still runs, but run_inner throws
    // before reaching the inner lambda, so ran stays false and refused gets the text.
    auto inv = job::make_invoker();
    std::string refused;
    s->add_callback(
        [&ran, &refused, inv] {
            try {
                run_inner(inv, [&] { ran = true; });
            } catch (const executor_error& e) {
                refused = e.what();
            }
        },
        inv, "queued", q, false, {});
    s->make_ready();
    EXPECT_FALSE(ran);
    q.stop();
    EXPECT_FALSE(ran);
    EXPECT_EQ(refused, "executor_error, job_queue_stopped");
}

TEST(FutureState, KeepAliveHoldsUntilReadyAndIsReplaced) {
    auto s = new_state();
    auto a = new_state();
    auto b = new_state();
    std::weak_ptr<future_shared_state_void> wa = a, wb = b;
    // The pointers are moved in, which leaves the state as the one owner. The weak pointers can
    // then tell exactly when it lets go.
    s->keep_alive(std::move(a));
    s->keep_alive(std::move(b));
    EXPECT_TRUE(wa.expired()) << "the second keep_alive replaces the first";
    EXPECT_FALSE(wb.expired());
    s->make_ready();
    EXPECT_TRUE(wb.expired());

    auto c = new_state();
    std::weak_ptr<future_shared_state_void> wc = c;
    s->keep_alive(std::move(c));
    EXPECT_TRUE(wc.expired()) << "a ready state keeps nothing";
    EXPECT_FALSE(s->holds_keep_alive());
}

// The destructor runs while the exception is still in flight, so this trace call is made during
// unwinding.
struct TraceOnUnwind {
    future_shared_state_void* s;
    ~TraceOnUnwind() { s->trace("wait"); }
};

TEST(FutureState, TraceTextCarriesCountAndUnwinding) {
    auto s = new_state();
    s->trace("wait");
    s->add_future();
    s->add_future();
    s->trace("get");
    try {
        TraceOnUnwind t{s.get()};
        throw 1;
    } catch (int) {
    }
    s->ignore();
    s->release_future();
    s->release_future();
    // Two add_future calls raise the count from 0 to 2 and write no line themselves, nor do the
    // releases. The unwinding mark is joined straight onto the number, giving "count=2exception".
    const std::vector<std::string> expected{"wait, count=0", "get, count=2",
                                            "wait, count=2exception", "ignore, count=2"};
    EXPECT_EQ(s->trace_history(), expected);
}

TEST(FutureState, ReleaseDuringUnwindingCountsAsObserved) {
    auto s = new_state();
    s->add_future();
    // The second count keeps one future live after the release, 2 down to 1. The result being
    // observed must therefore come from the unwinding, not from the last future going away.
    s->add_future();
    struct Release {
        future_shared_state_void* s;
        ~Release() { s->release_future(); }
    };
    try {
        Release r{s.get()};
        throw std::runtime_error("unwinding");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(s->live_futures(), 1u);
    EXPECT_TRUE(s->is_observed());
    s->release_future();
}

TEST(FutureState, LastReleaseWithoutStrictCountsAsObserved) {
    auto s = new_state();
    s->add_future();
    s->add_future();
    // Going from 2 to 1 outside unwinding leaves the result unobserved; the step from 1 to 0 is
    // what marks it.
    s->release_future();
    EXPECT_FALSE(s->is_observed());
    s->release_future();
    EXPECT_TRUE(s->is_observed());
}

TEST(FutureState, TypedValueStartsEmpty) {
    // The members have no initialisers, so the zeros read back below must come from how the state
    // creates its value. None of these states is completed before copy_value() is called.
    struct Record {
        u32 a;
        bool b;
        void* p;
    };
    EXPECT_EQ(future_shared_state<u32>().copy_value(), 0u);
    EXPECT_EQ(future_shared_state<void*>().copy_value(), nullptr);
    EXPECT_TRUE(future_shared_state<std::vector<Byte>>().copy_value().empty());
    Record r = future_shared_state<Record>().copy_value();
    EXPECT_EQ(r.a, 0u);
    EXPECT_FALSE(r.b);
    EXPECT_EQ(r.p, nullptr);
}

#if GTEST_HAS_DEATH_TEST
TEST(FutureStateDeathTest, DamagedOrDestroyedStateEndsTheProcess) {
    // In this style the child process starts the test binary again and runs this test from its
    // beginning, instead of carrying on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto s = new_state();
    u32 first_word;
    std::memcpy(&first_word, static_cast<void*>(s.get()), sizeof first_word);
    ASSERT_EQ(first_word, 0x12344321u) << "the guard words open the state";
    // The statement runs in the child process, so the overwritten guard word does not reach the
    // parent's state, which is still destroyed normally.
    EXPECT_EXIT(
        {
            u32 damage = 0;
            std::memcpy(static_cast<void*>(s.get()), &damage, sizeof damage);
            s->add_future();
        },
        test::ended_by_abort, "");
    EXPECT_EXIT(
        {
            alignas(
                future_shared_state_void) unsigned char buffer[sizeof(future_shared_state_void)];
            auto* dead = new (buffer) future_shared_state_void();
            dead->~future_shared_state_void();
            dead->make_ready();
        },
        test::ended_by_abort, "");
}
#endif

} // namespace
} // namespace tarnic
