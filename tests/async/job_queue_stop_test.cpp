#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "async/job_queue.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::eventually;
using test::gate;
using test::job_probe;

detail::job_queue_counts counts_now(const executor& q) {
    auto impl = std::dynamic_pointer_cast<job_queue_impl>(q.impl());
    return detail::counts_of(*impl);
}

// Whoever owns a queue frees what its jobs use once a stop returns: a stop
// that comes while another is under way returns only once the queue has
// stopped, its running job ended and its waiting jobs failed.
TEST(JobQueueStop, AStopWhileAnotherIsUnderWayReturnsOnceTheQueueHasStopped) {
    struct case_t {
        const char* what;
        bool first_by_the_job; // else by another thread, which joins the job
        bool second_by_handle; // else stop()
    };
    const case_t cases[] = {
        {"stop, then stop", false, false},
        {"stop, then the owning handle destroyed", false, true},
        {"the job stops its queue, then stop", true, false},
        {"the job stops its queue, then the owning handle destroyed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = std::make_unique<job_queue>("stopped twice", 0, 1);
        executor copy = *q;
        gate release;
        std::atomic<bool> started{false};
        std::atomic<bool> job_ended{false};
        job_probe queued;
        job_probe running([&] {
            // Queued behind this job, so it waits until a stop fails it.
            copy.post(queued.make());
            if (c.first_by_the_job) q->stop();
            started = true;
            EXPECT_TRUE(release.wait_for(std::chrono::seconds(60)));
            job_ended = true;
        });
        copy.post(running.make());
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        std::thread first;
        if (!c.first_by_the_job) {
            first = std::thread([&] { q->stop(); });
            // The first stop has taken the worker and joins it.
            ASSERT_TRUE(eventually([&] { return counts_now(copy).workers == 0; }));
        }

        std::atomic<bool> returned{false};
        bool job_ended_at_return = false;
        bool queued_failed_at_return = false;
        std::thread second([&] {
            if (c.second_by_handle)
                q.reset();
            else
                q->stop();
            job_ended_at_return = job_ended;
            queued_failed_at_return = queued.finished();
            returned = true;
        });
        // The second stop either returned at once or waits for the first.
        ASSERT_TRUE(eventually([&] { return returned || counts_now(copy).stop_waiters == 1; }));
        release.open();
        second.join();
        if (first.joinable()) first.join();

        EXPECT_TRUE(job_ended_at_return);
        EXPECT_TRUE(queued_failed_at_return);
        EXPECT_FALSE(queued.body_ran());
        EXPECT_EQ(queued.error_code(), executor_errc::job_queue_stopped);
    }
}

// A stop that the stop under way waits for returns at once: from a job of the
// queue, which that stop joins, and from a failed job's completion, which
// runs on the stopping thread.
TEST(JobQueueStop, AStopThatTheStopUnderWayWaitsForReturnsAtOnce) {
    for (const bool from_failed_job : {false, true}) {
        SCOPED_TRACE(from_failed_job ? "completion of a failed job" : "running job");
        auto q = std::make_unique<job_queue>("stopped from within", 0, 1);
        executor copy = *q;
        gate release;
        std::atomic<bool> started{false};
        std::atomic<bool> inner_returned{false};
        job_probe running([&] {
            started = true;
            EXPECT_TRUE(release.wait_for(std::chrono::seconds(60)));
            if (!from_failed_job) {
                q->stop();
                inner_returned = true;
            }
        });
        copy.post(running.make());
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        // Its work runs whether it is run or failed.
        copy.post(job(
            [&] {
                if (!from_failed_job) return;
                q->stop();
                inner_returned = true;
            },
            job::make_invoker(), "stops again"));

        std::atomic<bool> outer_returned{false};
        std::thread outer([&] {
            q->stop();
            outer_returned = true;
        });
        ASSERT_TRUE(eventually([&] { return counts_now(copy).workers == 0; }));
        release.open();
        const bool both = eventually([&] { return outer_returned && inner_returned; });
        if (!both) {
            // Waiting for itself: nothing left to join.
            outer.detach();
            FAIL() << "a stop waited for itself";
        }
        outer.join();
        ASSERT_TRUE(running.wait());
        EXPECT_EQ(running.error(), nullptr);
    }
}

// A worker that the stop under way has joined is waited for no longer, and
// its id is free for the next thread the process makes: a stop from that
// thread waits like any other until the queue has stopped.
TEST(JobQueueStop, AStopFromAThreadWithAJoinedWorkersIdWaits) {
    auto q = std::make_unique<job_queue>("stopped by a namesake", 0, 1);
    executor copy = *q;
    gate go;
    gate failing;
    gate release;
    std::atomic<bool> started{false};
    std::thread::id worker_id;
    copy.post(job(
        [&] {
            worker_id = std::this_thread::get_id();
            started = true;
            EXPECT_TRUE(go.wait_for(std::chrono::seconds(60)));
        },
        job::make_invoker(), "runs"));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Queued behind it: the stop fails both, and is held failing the first.
    copy.post(job(
        [&] {
            failing.open();
            EXPECT_TRUE(release.wait_for(std::chrono::seconds(60)));
        },
        job::make_invoker(), "held while it fails"));
    job_probe second;
    copy.post(second.make());

    std::thread first([&] { q->stop(); });
    ASSERT_TRUE(eventually([&] { return counts_now(copy).workers == 0; }));
    go.open();
    ASSERT_TRUE(failing.wait_for(std::chrono::seconds(60)));

    // The worker is joined now; a new thread commonly gets its id.
    std::atomic<bool> returned{false};
    bool inherited = false;
    bool second_failed_at_return = false;
    std::thread namesake([&] {
        inherited = std::this_thread::get_id() == worker_id;
        q->stop();
        second_failed_at_return = second.finished();
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return returned || counts_now(copy).stop_waiters == 1; }));
    release.open();
    namesake.join();
    first.join();
    if (!inherited) std::cout << "[ note ] the new thread did not get the joined worker's id\n";
    EXPECT_TRUE(second_failed_at_return);
    EXPECT_EQ(second.error_code(), executor_errc::job_queue_stopped);
}

} // namespace
} // namespace tarnic
