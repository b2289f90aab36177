/*
 * Posts probe jobs to job queues and checks which thread runs them, in what order, and how they
 * end once the queue stops. Where jobs must overlap or stay queued, a gate holds one of them: the
 * test waits for its started flag, posts more work behind it, then opens the gate. Worker and idle
 * numbers come from the queue's internals, and states that settle later are polled. Queues made
 * with a maximum of zero threads start no worker, so their jobs wait until a stop fails them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/job_queue.h"
#include "async/thread_context.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::eventually;
using test::gate;
using test::job_probe;

// The handle must belong to a job queue: for another kind of executor the cast gives null, and the
// result is dereferenced without a check.
detail::job_queue_counts counts(const executor& q) {
    auto impl = std::dynamic_pointer_cast<job_queue_impl>(q.impl());
    return detail::counts_of(*impl);
}

TEST(JobQueue, FirstPostStartsOneWorkerAndJobsRunInOrderOnIt) {
    job_queue q("ordered jobs", 0, 1);
    EXPECT_EQ(counts(q).workers, 0u);

    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::vector<job_probe> probes;
    for (int i = 0; i < 10; ++i) {
        probes.emplace_back([&, i] {
            // fetch_add returns the value before the increment, so anything but 0 means that
            // another job is between this line and its own fetch_sub.
            if (active.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard lock(m);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            active.fetch_sub(1);
        });
        q.post(probes.back().make());
    }
    // The jobs append to order and threads before they finish, so waiting for all ten first lets
    // the checks below read both vectors without the mutex.
    for (auto& p : probes)
        ASSERT_TRUE(p.wait());

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(overlapped);
    // Equal ids show that one worker served all ten jobs; an id other than the test's own shows
    // that post ran nothing inline.
    for (auto& t : threads) {
        EXPECT_EQ(t, threads.front());
        EXPECT_NE(t, std::this_thread::get_id());
    }
    EXPECT_EQ(counts(q).workers, 1u);
}

TEST(JobQueue, PoolStartsAWorkerPerBusyJobAndReusesIdleOnes) {
    job_queue q("pool test", 0, 100);
    // Holds each job open, so no worker turns idle while the five are posted and each post needs a
    // further one.
    gate release;
    std::atomic<int> started{0};
    std::vector<job_probe> probes;
    for (int i = 0; i < 5; ++i) {
        probes.emplace_back([&] {
            started.fetch_add(1);
            release.wait();
        });
        q.post(probes.back().make());
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 5; }));
    EXPECT_EQ(counts(q).workers, 5u);
    release.open();
    for (auto& p : probes)
        ASSERT_TRUE(p.wait());
    // A finished probe does not mean that its worker is already counted as idle, hence the
    // polling. A sixth job posted too early could find no idle worker and start a new one.
    ASSERT_TRUE(eventually([&] { return counts(q).idle == 5; }));

    job_probe sixth;
    q.post(sixth.make());
    ASSERT_TRUE(sixth.wait());
    EXPECT_TRUE(sixth.body_ran());
    EXPECT_EQ(counts(q).workers, 5u);
}

TEST(JobQueue, PostAfterStopFailsAtOnceAndSecondStopReturns) {
    job_queue q("stopped queue", 0, 1);
    job_probe before;
    q.post(before.make());
    ASSERT_TRUE(before.wait());
    q.stop();
    // Read without polling: the workers must be gone by the time stop returns.
    EXPECT_EQ(counts(q).workers, 0u);

    job_probe after;
    q.post(after.make());
    EXPECT_TRUE(after.finished()); // before post returned
    EXPECT_FALSE(after.body_ran());
    EXPECT_EQ(after.error_text(), "executor_error, job_queue_stopped");
    q.stop();
}

TEST(JobQueue, StopWaitsForTheRunningJobAndFailsTheWaitingOnesInOrder) {
    auto q = std::make_unique<job_queue>("stop while busy", 0, 1);
    gate release;
    std::atomic<bool> started{false};
    job_probe running([&] {
        started = true;
        release.wait();
    });
    std::mutex m;
    std::vector<int> failed_order;
    std::vector<job_probe> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.emplace_back();
    q->post(running.make());
    // Without this wait the stop could come before the job has begun and refuse it together with
    // the three behind it.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    for (int i = 0; i < 3; ++i) {
        auto inv = waiting[i].invoker();
        // Records the order in which the refusals arrive.
        auto j = waiting[i].make();
        // Refusing a job still calls its work, which is how the order gets recorded. The inner job
        // shares the probe's invoker with this wrapper, so j.run() then ends the probe with the
        // refusal and does not run its body.
        q->post(job(
            [j, &m, &failed_order, i]() mutable {
                {
                    std::lock_guard lock(m);
                    failed_order.push_back(i);
                }
                j.run();
            },
            inv, "ordered"));
    }

    std::atomic<bool> running_done_at_stop{false};
    std::thread stopper([&] {
        q.reset(); // the owning handle's destruction stops the queue
        // Read on the stopping thread right after the reset, so true means that the destruction
        // waited for the running job.
        running_done_at_stop = running.finished();
    });
    // Gives the stopper time to begin the stop while the worker is still blocked. If the gate
    // opened first, the worker could move on and run the waiting jobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.open();
    stopper.join();

    EXPECT_TRUE(running_done_at_stop);
    EXPECT_TRUE(running.body_ran());
    EXPECT_EQ(running.error(), nullptr);
    EXPECT_EQ(failed_order, (std::vector<int>{0, 1, 2}));
    for (auto& p : waiting) {
        EXPECT_FALSE(p.body_ran());
        EXPECT_EQ(p.error_code(), executor_errc::job_queue_stopped);
    }
}

// A one-worker queue takes what waits in one go: a stop between two of those
// jobs still runs none of the rest and fails them, oldest first.
TEST(JobQueue, StopBetweenJobsTakenTogetherFailsTheRestInOrder) {
    // The first pass stops the queue from inside the second job, on the worker itself; the second
    // pass stops it from another thread while that job is blocked. The rest must end the same way
    // in both.
    for (const bool by_the_job : {true, false}) {
        SCOPED_TRACE(by_the_job ? "stopped by the running job" : "stopped by another thread");
        auto q = std::make_unique<job_queue>("taken together", 0, 1);
        executor copy = *q;
        gate first_release, second_release;
        std::atomic<bool> first_started{false}, second_started{false};
        job_probe first([&] {
            first_started = true;
            first_release.wait();
        });
        job_probe second([&] {
            second_started = true;
            if (by_the_job)
                q->stop();
            else
                second_release.wait();
        });
        copy.post(first.make());
        ASSERT_TRUE(eventually([&] { return first_started.load(); }));
        // Queued while the worker is busy: taken together once it is free.
        copy.post(second.make());
        std::mutex m;
        std::vector<int> failed_order;
        std::vector<job_probe> rest(3);
        for (int i = 0; i < 3; ++i) {
            auto j = rest[i].make();
            copy.post(job(
                [j, &m, &failed_order, i]() mutable {
                    {
                        std::lock_guard lock(m);
                        failed_order.push_back(i);
                    }
                    j.run();
                },
                rest[i].invoker(), "taken together"));
        }
        // Until here the worker sat in the first job, so the second job and the three of the rest
        // are all waiting, and it can take the four together.
        first_release.open();
        std::vector<job_probe> late;
        if (by_the_job) {
            ASSERT_TRUE(second.wait());
        } else {
            ASSERT_TRUE(eventually([&] { return second_started.load(); }));
            std::thread stopper([&] { q->stop(); });
            // Posted until the stop refuses them; the ones before it wait
            // behind the rest.
            ASSERT_TRUE(eventually([&] {
                late.emplace_back();
                copy.post(late.back().make());
                return late.back().error_code() == executor_errc::job_queue_stopped;
            }));
            // The last late probe was refused inside post, so the stop has taken effect. Opening
            // the gate only now makes the stop fall between the second job and the rest.
            second_release.open();
            stopper.join();
        }
        EXPECT_TRUE(second.body_ran());
        EXPECT_EQ(second.error(), nullptr);
        for (auto& p : rest) {
            ASSERT_TRUE(p.wait());
            EXPECT_FALSE(p.body_ran());
            EXPECT_EQ(p.error_code(), executor_errc::job_queue_stopped);
        }
        EXPECT_EQ(failed_order, (std::vector<int>{0, 1, 2}));
        // Empty in the first pass. In the second it holds the jobs accepted before the stop took
        // effect and the one that post refused; none of them may run.
        for (auto& p : late) {
            ASSERT_TRUE(p.wait());
            EXPECT_FALSE(p.body_ran());
        }
    }
}

TEST(JobQueue, StopFromItsOwnJobReturnsAndTheJobFinishes) {
    struct case_t {
        const char* what;
        u32 max_threads;
        bool drop_owner; // the job destroys the last owning handle itself
    };
    const case_t cases[] = {
        {"stop, one worker", 1, false},
        {"stop, pool", 4, false},
        {"last owner dropped in its own job", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shared holder lets the job reset the owning handle from inside, while the holder
        // itself stays alive through the test's own reference.
        auto q = std::make_shared<std::unique_ptr<job_queue>>(
            std::make_unique<job_queue>("self stop", 0, c.max_threads));
        // In the third case the owner is gone after the job, and this copy is what the late job is
        // posted through.
        executor copy = **q;
        std::atomic<bool> after_stop{false};
        job_probe p([q, &after_stop, c] {
            if (c.drop_owner)
                q->reset();
            else
                (*q)->stop();
            // Reached only if the stop returns to the job that called it; a stop that waited for
            // this job to end would wait forever.
            after_stop = true;
        });
        copy.post(p.make());
        ASSERT_TRUE(p.wait());
        EXPECT_TRUE(after_stop);
        EXPECT_EQ(p.error(), nullptr);

        job_probe late;
        copy.post(late.make());
        EXPECT_EQ(late.error_code(), executor_errc::job_queue_stopped);
    }
}

TEST(JobQueue, ThrowingJobDoesNotEndItsWorker) {
    job_queue q("throwing jobs", 0, 1);
    std::thread::id thrower;
    q.post(job(
        [&] {
            thrower = std::this_thread::get_id();
            throw std::runtime_error("job failure");
        },
        nullptr, "thrower"));
    q.post(job()); // no work: skipped
    job_probe next;
    q.post(next.make());
    ASSERT_TRUE(next.wait());
    EXPECT_TRUE(next.body_ran());
    // The worker wrote thrower before it ran next, so it can be read after the wait. Equal ids
    // show that the same thread survived the exception and the empty job.
    EXPECT_EQ(next.thread(), thrower);
    EXPECT_EQ(counts(q).workers, 1u);
}

TEST(JobQueue, OwningHandleStopsTheQueueButCopiesDoNot) {
    // No worker: every job waits until stop fails it.
    auto q = std::make_unique<job_queue>("never started", 0, 0);
    job_probe a, b;
    q->post(a.make());
    {
        // This copy is destroyed at the end of the block while both jobs are waiting, and they
        // must still be waiting afterwards.
        executor copy = *q;
        copy.post(b.make());
    }
    EXPECT_FALSE(a.finished());
    EXPECT_FALSE(b.finished());
    EXPECT_EQ(counts(*q).workers, 0u);

    q.reset();
    EXPECT_EQ(a.error_code(), executor_errc::job_queue_stopped);
    EXPECT_EQ(b.error_code(), executor_errc::job_queue_stopped);
}

TEST(JobQueue, StopCompletesEveryWaitingJobEvenWhenOneThrows) {
    auto q = std::make_unique<job_queue>("odd jobs", 0, 0);
    // With an invoker but no work, and with work that throws what it is given.
    q->post(job({}, job::make_invoker(), "no work"));
    auto inv = job::make_invoker();
    // When the stop fails this job, wrap throws the error given to the invoker out of the work.
    // That must not keep the stop from reaching the last job.
    q->post(job([inv] { inv->wrap([] {}); }, inv, "rethrows"));
    job_probe last;
    q->post(last.make());
    q.reset();
    EXPECT_EQ(last.error_code(), executor_errc::job_queue_stopped);
}

TEST(JobQueue, MoveAssignmentStopsTheQueueItReplaces) {
    job_queue q("first", 0, 0);
    job_probe old_job;
    q.post(old_job.make());
    // The assignment drops the owning handle of the first queue, so its waiting job has already
    // failed when the next line reads the error. The handle then serves the second queue, which
    // may start a worker.
    q = job_queue("second", 0, 1);
    EXPECT_EQ(old_job.error_code(), executor_errc::job_queue_stopped);
    job_probe new_job;
    q.post(new_job.make());
    ASSERT_TRUE(new_job.wait());
    EXPECT_TRUE(new_job.body_ran());
}

TEST(JobQueue, WorkersCarryTheQueueMarks) {
    struct case_t {
        u32 must_not_block;
        u32 max_threads;
        bool expect_mark;
        bool expect_served;
    };
    // A must_not_block of 1 sets the mark, while 0 and 2 leave it off. With one thread at most,
    // the worker lists the queue as served; with eight it lists nothing.
    const case_t cases[] = {
        {1, 1, true, true},
        {0, 1, false, true},
        {0, 8, false, false},
        {2, 1, false, true}, // only 1 marks the thread
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "must_not_block " << c.must_not_block << ", max_threads " << c.max_threads);
        job_queue q("marks", c.must_not_block, c.max_threads);
        bool mark = false;
        bool served_self = false;
        std::size_t served = 0;
        job_probe p([&] {
            mark = thread_context().must_not_block;
            served = served_executors().size();
            // The lookup uses a newly made handle, so it succeeds only if handles of the same
            // queue compare as equal.
            served_self = served_executors().count(executor(q)) == 1;
        });
        q.post(p.make());
        ASSERT_TRUE(p.wait());
        EXPECT_EQ(mark, c.expect_mark);
        EXPECT_EQ(served_self, c.expect_served);
        EXPECT_EQ(served, c.expect_served ? 1u : 0u);
    }
}

} // namespace
} // namespace tarnic
