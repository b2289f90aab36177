/*
 * Checks the misuse rules of futures: waiting where blocking is forbidden, waits that would
 * deadlock, and results dropped unseen. A shared state keeps two sets, the executors required to
 * complete it and the executors blocked by waiting for it; an executor found in both means
 * will_deadlock, whichever entry came first. The death tests turn the debug switches on or off in
 * a child process, so the settings do not leak into other tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "async/executors.h"
#include "async/future.h"
#include "async/future_checks.h"
#include "async/job_queue.h"
#include "support/test_helpers.h"

namespace tarnic {
namespace {

using test::what_of;

TEST(FutureChecks, FixedFormsSupplyTheirCode) {
    struct Case {
        void (*raise)(const char*);
        future_errc code;
        const char* text;
    };
    const Case cases[] = {
        {throw_must_not_wait, future_errc::must_not_wait, "must_not_wait, m"},
        {throw_no_state, future_errc::no_state, "no_state, m"},
        {throw_unobserved_result, future_errc::unobserved_result, "unobserved_result, m"},
        {throw_will_deadlock, future_errc::will_deadlock, "will_deadlock, m"},
    };
    for (const Case& c : cases) {
        try {
            c.raise("m");
            // Reached only if the function returns, which none of them may do.
            FAIL();
        } catch (const future_error& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(FutureChecks, EmptyHandleAndUnservedThreadRecordNothing) {
    auto s = std::make_shared<future_shared_state_void>();
    // An empty handle names no executor, so there is nothing to record as required.
    check_not_blocked(*s, executor());
    EXPECT_TRUE(s->required_executors().empty());
    check_may_wait(*s); // this thread serves no executor
    EXPECT_TRUE(s->blocked_executors().empty());

    job_queue q("required", 0, 1);
    // Two checks with equal handles must leave a single entry in the set.
    check_not_blocked(*s, q);
    check_not_blocked(*s, executor(q)); // a copy of one handle is the same executor
    EXPECT_EQ(s->required_executors(), std::set<executor>{q});
}

TEST(FutureChecks, MustNotBlockThreadMayNotWait) {
    job_queue q("must not block", 1, 1);
    // Gets no value in this test, so the refusal has to come before the thread blocks; otherwise
    // the waits below would hang.
    promise<void> pending;
    auto f = pending.get_future();
    // The error is thrown inside the job on the queue's thread, and the future returned by async
    // carries it to refused.get().
    auto refused = async(
        q, [f]() mutable { f.get(); }, "wait on must-not-block");
    EXPECT_EQ(what_of([&] { refused.get(); }),
              "must_not_wait, tarnic waiting in context which must not block");
    auto refused_wait = async(
        q, [f]() mutable { f.wait(); }, "wait() too");
    EXPECT_EQ(what_of([&] { refused_wait.get(); }),
              "must_not_wait, tarnic waiting in context which must not block");
    // A future ready when it was made is not checked.
    auto allowed = async(
        q, [] { return make_ready_future(5).get(); }, "ready at creation");
    EXPECT_EQ(allowed.get(), 5);
    // Marks the future as dealt with, since a result dropped without get or ignore counts as
    // misuse.
    f.ignore();
}

TEST(FutureChecks, WaitOnChainNeedingTheOwnQueueWillDeadlock) {
    // The queue's single worker runs the job that waits for f2. f2 itself runs on the pool but
    // needs f1, and f1 can run only on this occupied worker, so the wait could not end.
    job_queue q("one worker", 0, 1);
    promise<void> source;
    std::shared_ptr<future_shared_state_void> first;
    auto waiter = async(
        q,
        [&] {
            auto f1 = source.get_future().set_executor(q).then([](future<void> x) { x.get(); },
                                                               "first, on the queue");
            // Kept outside the job so that the test can inspect the state of f1 afterwards, though
            // the job waited on f2 and not on f1.
            first = f1.state();
            auto f2 = f1.then([](future<void> x) { x.get(); }, "second, on the pool");
            f2.get();
        },
        "wait on the chain");
    EXPECT_EQ(what_of([&] { waiter.get(); }),
              "will_deadlock, blocking the executor required to complete continuation, will "
              "deadlock");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->blocked_executors(), std::set<executor>{q})
        << "the mark travelled through the keep-alive link";
    // The source gets its value only now, so the deadlock was reported from the links alone, while
    // the chain was still pending.
    source.set_value();
}

// The order is reversed here. The job on waits blocks on chained first, when only runs is
// required. Once go is set, the continuation on runs calls needs_waits.get(), which needs the
// queue that is already blocked.
TEST(FutureChecks, RequirementArrivingAfterTheWaitIsReported) {
    job_queue waits("waiting queue", 0, 1);
    job_queue runs("continuation queue", 0, 1);
    promise<void> never;
    auto needs_waits = never.get_future().set_executor(waits).then(
        [](future<void> x) { x.ignore(); }, "needs the waiting queue");
    promise<void> go;
    auto chained = go.get_future().set_executor(runs).then(
        [needs_waits](future<void> x) mutable {
            x.get();
            needs_waits.get();
        },
        "waits inside a continuation");
    auto waiter = async(
        waits, [chained]() mutable { chained.get(); }, "waiting job");
    // Let the waiting queue's thread block on `chained` before it can complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls because the mark is set by another thread. The deadline turns a missing mark into a
    // failed assertion instead of an endless loop.
    while (chained.state()->blocked_executors().empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(chained.state()->blocked_executors().empty());
    // Must follow the mark: set earlier, the continuation could run before the wait began and the
    // other order would be tested.
    go.set_value();
    EXPECT_EQ(what_of([&] { waiter.get(); }),
              "will_deadlock, executor required to complete continuation is blocked, will "
              "deadlock");
    chained.ignore();
    needs_waits.ignore();
}

#if GTEST_HAS_DEATH_TEST
TEST(FutureChecksDeathTest, StrictModeEndsTheProcessOnMisuse) {
    // This style runs the test executable again for the child instead of continuing in a bare
    // fork, which matters because other tests leave threads such as the pool's workers running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            detail::set_debug_future_switches(true, true, true);
            future<void>().get();
        },
        test::ended_by_abort, "");
    EXPECT_EXIT(
        {
            detail::set_debug_future_switches(true, true, true);
            promise<void> p;
            p.set_value();
            (void)p.get_future(); // dropped without get or ignore
        },
        test::ended_by_abort, "");
}

TEST(FutureChecksDeathTest, StrictModeSparesUnwindingAndSecondCompletion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            detail::set_debug_future_switches(true, true, true);
            promise<void> p;
            try {
                // Never read or ignored, but dropped while the exception unwinds the stack, which
                // strict mode must not punish by ending the process.
                auto f = p.get_future();
                throw 1;
            } catch (int) {
            }
            p.set_value();
            try {
                // A second completion is reported as a future_error even in strict mode. Exit code
                // 0 is reached only if neither step aborted.
                p.set_value();
            } catch (const future_error&) {
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
TEST(FutureChecksDeathTest, SwitchesOffLetAMustNotBlockThreadWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The shipped configuration: only the validity check is active.
            detail::set_debug_future_switches(false, false, false);
            job_queue q("tarnic internal jobs", 1, 1);
            promise<void> p;
            auto f = p.get_future();
            auto r = async(
                q,
                [f]() mutable {
                    // With the switches off this wait is allowed, on a queue built with the same
                    // numbers as the one refused in MustNotBlockThreadMayNotWait.
                    f.get();
                    return 1;
                },
                "waits");
            p.set_value();
            if (r.get() != 1) std::_Exit(1);
            auto used = make_ready_future();
            used.get();
            try {
                // The first get used up the future, so this one must throw no_state. The exit code
                // tells failures apart: 1 for a wrong result, 2 if this get succeeds, 3 for
                // another error code.
                used.get();
                std::_Exit(2);
            } catch (const future_error& e) {
                std::_Exit(e.code() == future_errc::no_state ? 0 : 3);
            }
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace tarnic
