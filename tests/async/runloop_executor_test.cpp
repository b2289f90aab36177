/*
 * Drives a run loop by hand: post gives the job an id and hands it to the notify callback, and the
 * body runs only when a thread passes that id to run. Tests that compare ids use id_sink as the
 * callback, and job_probe tells whether a job ran, failed or is still pending. The loop refuses
 * jobs until set_notify has received a usable callback, and again after stop, so the order of
 * these calls decides each outcome. Jobs pending at stop fail with job_queue_stopped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/runloop_executor.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::eventually;
using test::gate;
using test::job_probe;

// Collects the ids the run loop announces, as an owner's command queue would.
struct id_sink {
    std::mutex m;
    std::vector<u32> ids;
    // The callback holds a raw this, so the sink must outlive the last post that can reach it. It
    // runs on the posting thread, hence the lock.
    std::function<void(u32)> callback() {
        return [this](u32 id) {
            std::lock_guard lock(m);
            ids.push_back(id);
        };
    }
    std::vector<u32> taken() {
        std::lock_guard lock(m);
        return ids;
    }
};

TEST(RunloopExecutor, RefusesUntilNotifyIsSetThenRunsJobsByIdOnTheCallingThread) {
    runloop_executor loop;
    job_probe early;
    loop.post(early.make());
    EXPECT_EQ(early.error_text(), "executor_error, job_queue_stopped");

    loop.set_notify({}); // ignored
    job_probe still_early;
    loop.post(still_early.make());
    EXPECT_EQ(still_early.error_code(), executor_errc::job_queue_stopped);

    id_sink sink, second;
    loop.set_notify(sink.callback());
    loop.set_notify(second.callback()); // the first callback stays

    job_probe a, b;
    std::thread poster([&] {
        loop.post(a.make());
        loop.post(b.make());
    });
    poster.join();
    // Both posts came from one thread, one after the other, so a has id 0 and b has id 1.
    EXPECT_EQ(sink.taken(), (std::vector<u32>{0, 1}));
    EXPECT_TRUE(second.taken().empty());
    EXPECT_FALSE(a.finished());

    // Running 1 before 0 shows that run picks by id and not in posting order.
    loop.run(1);
    EXPECT_TRUE(b.body_ran());
    EXPECT_FALSE(a.finished());
    loop.run(0);
    EXPECT_TRUE(a.body_ran());
    EXPECT_EQ(a.thread(), std::this_thread::get_id());
}

TEST(RunloopExecutor, EachIdRunsOnceAndUnknownIdsDoNothing) {
    runloop_executor loop;
    id_sink sink;
    loop.set_notify(sink.callback());
    std::atomic<int> runs[6] = {};
    for (int i = 0; i < 6; ++i)
        loop.post(job([&runs, i] { runs[i].fetch_add(1); }, nullptr, "count"));
    // The second call finds id 5 already taken and 1000 was never handed out, so only runs[5]
    // reaches 1 and the other five jobs stay pending.
    loop.run(5);
    loop.run(5);
    loop.run(1000);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(runs[i].load(), i == 5 ? 1 : 0) << "id " << i;
}

TEST(RunloopExecutor, JobMayPostToItsOwnLoop) {
    runloop_executor loop;
    id_sink sink;
    loop.set_notify(sink.callback());
    executor copy = loop;
    job_probe inner;
    // This post happens while run(0) is still on the stack, so the loop must not hold a plain lock
    // around the body. The inner job gets id 1 and waits for a run of its own.
    job_probe outer([&] { copy.post(inner.make()); });
    loop.post(outer.make());
    loop.run(0);
    EXPECT_EQ(sink.taken(), (std::vector<u32>{0, 1}));
    loop.run(1);
    EXPECT_TRUE(inner.body_ran());
}

TEST(RunloopExecutor, TrackedStopWaitsForANotifyInFlight) {
    runloop_executor loop;
    loop.track_notifications();
    gate release;
    std::atomic<bool> in_notify{false};
    loop.set_notify([&](u32) {
        in_notify = true;
        release.wait();
    });

    job_probe p;
    std::thread poster([&] { loop.post(p.make()); });
    // Without this wait stop could come before the post, and no notify would be in flight to wait
    // for.
    ASSERT_TRUE(eventually([&] { return in_notify.load(); }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        loop.stop();
        stopped = true;
    });
    // Gives a stop that does not wait the time to return and be caught; a correct one stays
    // blocked until the gate opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    release.open();
    stopper.join();
    poster.join();

    // The id had been handed to the callback, yet stop still failed the job, so running id 0
    // afterwards finds nothing.
    EXPECT_EQ(p.error_code(), executor_errc::job_queue_stopped);
    loop.run(0);
    EXPECT_FALSE(p.body_ran());
}

TEST(RunloopExecutor, ThrowingNotifyReachesThePosterAndLeavesTheJobPending) {
    for (bool tracked : {false, true}) {
        SCOPED_TRACE(tracked ? "tracked" : "untracked");
        runloop_executor loop;
        if (tracked) loop.track_notifications();
        loop.set_notify([](u32) { throw std::runtime_error("owner queue full"); });
        job_probe p;
        // The callback throws inside post, after the job was stored under id 0: the poster sees
        // the exception, and run(0) can still run the job.
        EXPECT_THROW(loop.post(p.make()), std::runtime_error);
        EXPECT_FALSE(p.finished());
        loop.run(0);
        EXPECT_TRUE(p.body_ran());
        loop.stop(); // returns: the in-flight count went back to 0
    }
}

TEST(RunloopExecutor, OwnerGoneSuppressesNotifyAndTheJobWaitsForStop) {
    runloop_executor loop;
    id_sink sink;
    loop.set_notify(sink.callback());
    auto owner = std::make_shared<int>(1);
    loop.set_owner(owner);

    job_probe alive;
    loop.post(alive.make());
    EXPECT_EQ(sink.taken(), (std::vector<u32>{0}));

    // Drops the last strong reference. This works only because the loop does not keep its owner
    // alive.
    owner.reset();
    job_probe gone;
    loop.post(gone.make());
    // The second job is accepted but not announced, so the sink still holds id 0 alone and nobody
    // learns which id to run.
    EXPECT_EQ(sink.taken(), (std::vector<u32>{0}));
    EXPECT_FALSE(gone.finished());
    loop.stop();
    EXPECT_EQ(gone.error_code(), executor_errc::job_queue_stopped);
    EXPECT_EQ(alive.error_code(), executor_errc::job_queue_stopped);
}

TEST(RunloopExecutor, OwningHandleStopsButCopiesDoNot) {
    auto loop = std::make_unique<runloop_executor>();
    id_sink sink;
    loop->set_notify(sink.callback());
    executor copy = *loop;
    job_probe a, b;
    copy.post(a.make());
    {
        // A plain executor copy; its end at the closing brace must leave a and b pending.
        executor another = *loop;
        another.post(b.make());
    }
    EXPECT_FALSE(a.finished());
    // Destroying the runloop_executor itself stops the loop. The copy stays usable, but what it
    // posts from now on is refused.
    loop.reset();
    EXPECT_EQ(a.error_code(), executor_errc::job_queue_stopped);
    EXPECT_EQ(b.error_code(), executor_errc::job_queue_stopped);

    job_probe late;
    copy.post(late.make());
    EXPECT_EQ(late.error_code(), executor_errc::job_queue_stopped);
}

TEST(RunloopExecutor, ResetAcceptsJobsAgainAfterSetNotify) {
    runloop_executor loop;
    loop.track_notifications();
    id_sink sink;
    loop.set_notify(sink.callback());
    loop.post(job([] {}, nullptr, "first"));
    loop.stop();

    loop.reset();
    // Reset alone does not reopen the loop: a callback must be set again. The refused job uses up
    // no id, so the next accepted one gets 1.
    job_probe refused;
    loop.post(refused.make());
    EXPECT_EQ(refused.error_code(), executor_errc::job_queue_stopped);

    loop.track_notifications();
    loop.set_notify(sink.callback());
    job_probe p;
    loop.post(p.make());
    // Ids go on where they were; notification is open again.
    EXPECT_EQ(sink.taken(), (std::vector<u32>{0, 1}));
    loop.run(1);
    EXPECT_TRUE(p.body_ran());
}

} // namespace
} // namespace tarnic
