/*
 * Checks that a scope lets work start only while it is open, and that closing it waits for work
 * already running. The scope passes jobs on to an inner executor and guards them through their
 * invoker, so the decision falls when a job starts. The inner executor sets the timing:
 * manual_loop holds jobs until run_all, job_queue runs them on other threads so a close can
 * overlap them, and immediate_executor runs them within post. Destroying the scoped_executor
 * closes the scope, as does close on its impl.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/executors.h"
#include "async/job_queue.h"
#include "async/runloop_executor.h"
#include "async/scoped_executor.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::eventually;
using test::gate;
using test::job_probe;
using test::manual_loop;

TEST(ScopedExecutor, RunsJobsWhileOpenAndRefusesThoseThatStartAfterClose) {
    manual_loop inner;
    auto scope = std::make_unique<scoped_executor>(inner.loop);
    job_probe before;
    job_probe late; // posted before the close, started after it
    // With no invoker the scope has nothing to wrap, so this body runs even after the close.
    job_probe unguarded = job_probe::without_invoker();
    scope->post(before.make());
    inner.run_all();
    EXPECT_TRUE(before.body_ran());

    scope->post(late.make());
    scope->post(unguarded.make());
    EXPECT_EQ(late.invoker()->name, "scoped_executor");
    executor copy = *scope;
    scope.reset(); // closes: nothing runs, so it returns at once
    inner.run_all();
    EXPECT_FALSE(late.body_ran());
    EXPECT_EQ(late.error_text(), "executor_error, job_queue_stopped");
    EXPECT_TRUE(unguarded.body_ran());

    // The copy keeps the closed scope.
    job_probe through_copy;
    copy.post(through_copy.make());
    EXPECT_FALSE(through_copy.finished()); // refused when it runs, not when posted
    inner.run_all();
    EXPECT_EQ(through_copy.error_code(), executor_errc::job_queue_stopped);
}

TEST(ScopedExecutor, CloseWaitsForRunningJobsIncludingOnesAdmittedMeanwhile) {
    // The pool must run two jobs at once: a still blocks its thread when b has to start.
    job_queue pool("scoped inner", 0, 4);
    auto scope = std::make_unique<scoped_executor>(pool);
    executor copy = *scope;
    gate release_a, release_b;
    std::atomic<bool> a_started{false}, b_started{false};
    job_probe a([&] {
        a_started = true;
        release_a.wait();
    });
    job_probe b([&] {
        b_started = true;
        release_b.wait();
    });
    copy.post(a.make());
    // Job a must be inside the scope before the close begins, or it would be refused and the close
    // would have nothing to wait for.
    ASSERT_TRUE(eventually([&] { return a_started.load(); }));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        scope.reset();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copy.post(b.make()); // starts while close waits for a: admitted
    ASSERT_TRUE(eventually([&] { return b_started.load(); }));
    release_a.open();
    ASSERT_TRUE(a.wait());
    // With a and b both inside, the scope counts 2; a's end brings it to 1, so the close must
    // still be waiting. The pause gives a close that waited only for a the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load());
    release_b.open();
    closer.join();
    // The close ends with b's work; b's record is written just after it.
    ASSERT_TRUE(b.wait());

    EXPECT_TRUE(a.body_ran());
    EXPECT_TRUE(b.body_ran());
    EXPECT_EQ(a.error(), nullptr);
    EXPECT_EQ(b.error(), nullptr);
}

TEST(ScopedExecutor, ThrowingWorkLeavesTheScopeAndPassesOn) {
    // The job runs within post, so its error is already recorded when post returns.
    scoped_executor scope(immediate_executor());
    job_probe p([] { throw std::runtime_error("handler failed"); });
    scope.post(p.make());
    EXPECT_EQ(p.error_text(), "handler failed");
    // The count went back: destroying the scope does not wait.
}

TEST(ScopedExecutor, NestedScopesAndEarlierWrappersAllRunAroundTheWork) {
    struct case_t {
        const char* what;
        int close; // 0: none, 1: the first scope, 2: the second
        bool runs;
    };
    const case_t cases[] = {
        {"both open", 0, true},
        {"first closed", 1, false},
        {"second closed", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manual_loop inner;
        scoped_executor first(inner.loop);
        // The cast selects the constructor that wraps an executor. Passing first as it is would
        // favour copying it over nesting a second scope.
        scoped_executor second(static_cast<const executor&>(first));
        std::vector<std::string> order;
        job_probe p([&] { order.push_back("body"); });
        // Assigned before the post, so both scopes wrap around a wrapper that is already there and
        // must keep it.
        p.invoker()->assign(
            [&](std::function<void()> body) {
                order.push_back("earlier wrapper");
                body();
            },
            "earlier");
        second.post(p.make());
        // Closing through the impl leaves both handles alive. It falls between post and run_all,
        // so no work is running and the close does not block.
        if (c.close == 1) std::dynamic_pointer_cast<scoped_executor_impl>(first.impl())->close();
        if (c.close == 2) std::dynamic_pointer_cast<scoped_executor_impl>(second.impl())->close();
        inner.run_all();
        if (c.runs) {
            EXPECT_EQ(order, (std::vector<std::string>{"earlier wrapper", "body"}));
            EXPECT_EQ(p.error(), nullptr);
        } else {
            // A closed scope refuses before the earlier wrapper is entered, so not even its entry
            // appears.
            EXPECT_TRUE(order.empty());
            EXPECT_EQ(p.error_code(), executor_errc::job_queue_stopped);
        }
    }
}

TEST(ScopedExecutor, NestedScopeCloseWaitsForTheWork) {
    job_queue q("nested scopes", 0, 1);
    scoped_executor outer(q);
    auto nested = std::make_unique<scoped_executor>(static_cast<const executor&>(outer));
    gate release;
    std::atomic<bool> started{false};
    // Set inside the scope: the probe records its own end only after the
    // scope has let the work go.
    std::atomic<bool> body_ended{false};
    job_probe p([&] {
        started = true;
        release.wait();
        body_ended = true;
    });
    // Posted through the nested scope, the job also counts in the outer one, which is why closing
    // outer has to wait although nothing was posted to it directly.
    nested->post(p.make());
    // Ensures the outer close meets a job already admitted, not one it could refuse.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::atomic<bool> outer_closed{false};
    std::thread closer([&] {
        std::dynamic_pointer_cast<scoped_executor_impl>(outer.impl())->close();
        outer_closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(outer_closed.load());
    release.open();
    closer.join();
    EXPECT_TRUE(body_ended.load());
    // The close may return before the probe has written its record, so wait for that before
    // reading it.
    ASSERT_TRUE(p.wait());
    EXPECT_TRUE(p.body_ran());
    nested.reset();
}

} // namespace
} // namespace tarnic
