/*
 * Checks the immediate executor, the weak executors and the process-wide thread pool. manual_loop
 * holds posted jobs until run_all(), which lets a test drop the owner between post and run, and
 * job_probe records whether the body ran and which error the job got. A weak executor works
 * through the job's invoker: on post it installs a wrapper there, and at run time that wrapper
 * either keeps the owner alive for the body or fails the job with capture_expired.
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
#include "async/runloop_executor.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::job_probe;
using test::manual_loop;

TEST(ImmediateExecutor, RunsOnThePostingThreadBeforePostReturns) {
    const executor& imm = immediate_executor();
    // Each call must return the same object, not an equal one.
    EXPECT_EQ(&imm, &immediate_executor());
    job_probe p;
    imm.post(p.make());
    EXPECT_TRUE(p.body_ran());
    EXPECT_EQ(p.thread(), std::this_thread::get_id());

    // Raw work that throws: the exception reaches the poster after the job is gone.
    auto alive = std::make_shared<int>(0);
    // After the move into the job's capture the job is the sole owner, so watch expires exactly
    // when the job is destroyed.
    std::weak_ptr<int> watch = alive;
    bool job_gone_when_caught = false;
    try {
        imm.post(
            job([held = std::move(alive)] { throw std::runtime_error("raw"); }, nullptr, "raw"));
    } catch (const std::runtime_error&) {
        job_gone_when_caught = watch.expired();
    }
    EXPECT_TRUE(job_gone_when_caught);
}

TEST(WeakExecutor, RunsOnlyWhileTheOwnerLives) {
    using maker = std::function<safe_executor(const executor&, std::weak_ptr<void>)>;
    // The class and the factory function must behave alike, so both are brought to one signature
    // and run through the same checks.
    const std::pair<const char*, maker> makers[] = {
        {"weak_executor",
         [](const executor& e, std::weak_ptr<void> o) {
             return safe_executor(weak_executor(e, std::move(o)));
         }},
        {"make_weak_executor",
         [](const executor& e, std::weak_ptr<void> o) {
             return make_weak_executor(e, std::move(o));
         }},
    };
    for (const auto& [what, make] : makers) {
        SCOPED_TRACE(what);
        manual_loop inner;
        auto owner = std::make_shared<int>(7);
        safe_executor weak = make(inner.loop, owner);

        job_probe gone;
        // Without an invoker there is no place for the owner check, so this job runs although the
        // owner is gone.
        job_probe unguarded = job_probe::without_invoker();
        weak.post(gone.make());
        weak.post(unguarded.make());
        // The name is already set here, before the loop has run anything: the wrapper is installed
        // by post.
        EXPECT_EQ(gone.invoker()->name, "weak_executor");
        owner.reset(); // after the post, before the run: the run decides
        inner.run_all();
        EXPECT_FALSE(gone.body_ran());
        EXPECT_EQ(gone.error_text(), "executor_error, capture_expired");
        EXPECT_TRUE(unguarded.body_ran());

        // Alive at run time: the owner is kept alive until the body returns,
        // even when the body drops the last other reference.
        auto owner2 = std::make_shared<int>(8);
        std::weak_ptr<int> watch = owner2;
        safe_executor weak2 = make(inner.loop, owner2);
        bool alive_after_drop = false;
        // The body drops the last reference held outside the executor. The object must survive
        // until the body returns, so expired() is false inside the body and true after run_all().
        job_probe kept([&] {
            owner2.reset();
            alive_after_drop = !watch.expired();
        });
        weak2.post(kept.make());
        inner.run_all();
        EXPECT_TRUE(kept.body_ran());
        EXPECT_EQ(kept.error(), nullptr);
        EXPECT_TRUE(alive_after_drop);
        EXPECT_TRUE(watch.expired());
    }
}

TEST(WeakExecutor, ChainsOverAWrapperAlreadyInstalled) {
    manual_loop inner;
    auto owner = std::make_shared<int>(1);
    weak_executor weak(inner.loop, owner);
    std::vector<std::string> order;
    job_probe p([&] { order.push_back("body"); });
    // Installed before the post, so the weak executor finds a wrapper in place. It has to call
    // that one and not discard it, although the invoker's name changes to "weak_executor".
    p.invoker()->assign(
        [&](std::function<void()> body) {
            order.push_back("earlier wrapper");
            body();
        },
        "earlier");
    weak.post(p.make());
    EXPECT_EQ(p.invoker()->name, "weak_executor");
    inner.run_all();
    EXPECT_EQ(order, (std::vector<std::string>{"earlier wrapper", "body"}));

    // With the owner gone the earlier wrapper is not reached.
    order.clear();
    job_probe q([&] { order.push_back("body"); });
    q.invoker()->assign(
        [&](std::function<void()> body) {
            order.push_back("earlier wrapper");
            body();
        },
        "earlier");
    weak.post(q.make());
    // The owner check is the outermost layer: once it fails, neither the earlier wrapper nor the
    // body is called.
    owner.reset();
    inner.run_all();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(q.error_code(), executor_errc::capture_expired);
}

TEST(WeakExecutor, RefusalOfTheInnerExecutorReplacesTheOwnerCheck) {
    struct case_t {
        const char* what;
        bool stopped_queue; // else an empty inner handle
        executor_errc expected;
    };
    const case_t cases[] = {
        {"stopped inner queue", true, executor_errc::job_queue_stopped},
        {"empty inner handle", false, executor_errc::invalid_executor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        job_queue queue("weak inner", 0, 1);
        // Stopped before the post, so the queue refuses the job at once.
        queue.stop();
        executor inner = c.stopped_queue ? executor(queue) : executor();
        // The temporary shared_ptr dies at the end of this statement, so the owner is gone from
        // the start. A check of the owner would give capture_expired; the expected codes show that
        // the inner refusal wins.
        std::weak_ptr<int> long_gone = std::make_shared<int>(0);
        weak_executor weak(inner, long_gone);
        job_probe p;
        weak.post(p.make());
        // Already finished without any loop being run: the refusal completes the job during post.
        EXPECT_TRUE(p.finished());
        EXPECT_EQ(p.error_code(), c.expected);
        EXPECT_EQ(p.invoker()->name, "job_fail");
    }
}

// The base receives the object's type and this, and looks up the weak reference at post time. It
// could not do so in the constructor, because make_shared links the object to its owner only after
// construction.
struct self_posting : weak_executor_from_this<self_posting>,
                      std::enable_shared_from_this<self_posting> {
    explicit self_posting(const executor& e) : weak_executor_from_this(e, this) {}
};

TEST(WeakExecutorFromThis, PostsWithAWeakReferenceToTheObject) {
    manual_loop inner;
    auto obj = std::make_shared<self_posting>(inner.loop);
    EXPECT_EQ(obj->impl(), inner.loop.impl());

    job_probe runs;
    obj->post(runs.make());
    // Checked while the job is still pending; a strong reference inside it would make the count 2.
    EXPECT_EQ(obj.use_count(), 1); // the job holds no strong reference
    inner.run_all();
    EXPECT_TRUE(runs.body_ran());

    job_probe expires;
    obj->post(expires.make());
    obj.reset();
    inner.run_all();
    EXPECT_EQ(expires.error_code(), executor_errc::capture_expired);
    EXPECT_FALSE(expires.body_ran());
}

TEST(WeakExecutorFromThis, ObjectWithoutOwnerThrowsBadWeakPtrAndPostsNothing) {
    manual_loop inner;
    // Lives on the stack with no shared_ptr owning it, so there is nothing to take a weak
    // reference from.
    self_posting unowned(inner.loop);
    job_probe p;
    EXPECT_THROW(unowned.post(p.make()), std::bad_weak_ptr);
    // The exception must come before anything reaches the inner executor.
    EXPECT_TRUE(inner.ids.empty());
}

// The self-reference may come from a base class of the object.
struct owned_base : std::enable_shared_from_this<owned_base> {
    virtual ~owned_base() = default;
};
// Here enable_shared_from_this is set up for owned_base, so the self-reference has the base's type
// and not derived_posting.
struct derived_posting : owned_base, weak_executor_from_this<derived_posting> {
    explicit derived_posting(const executor& e) : weak_executor_from_this(e, this) {}
};

TEST(WeakExecutorFromThis, SelfReferenceInheritedFromABase) {
    manual_loop inner;
    auto obj = std::make_shared<derived_posting>(inner.loop);
    job_probe expires;
    obj->post(expires.make());
    obj.reset();
    inner.run_all();
    EXPECT_EQ(expires.error_code(), executor_errc::capture_expired);
}

TEST(ThreadPool, OneProcessWideQueueThatRunsJobsOnItsWorkers) {
    // Eight threads ask for the pool at once. Each writes to its own element and the vector is not
    // resized, so no lock is needed; the joins come before the reads.
    std::vector<const job_queue*> seen(8, nullptr);
    std::vector<std::thread> callers;
    for (auto& s : seen)
        callers.emplace_back([&s] { s = &threadpool_executor(); });
    for (auto& t : callers)
        t.join();
    for (auto* s : seen)
        EXPECT_EQ(s, &threadpool_executor());

    job_probe p;
    threadpool_executor().post(p.make());
    // The body runs on another thread, so its results may be read only after this wait.
    ASSERT_TRUE(p.wait());
    EXPECT_TRUE(p.body_ran());
    EXPECT_NE(p.thread(), std::this_thread::get_id());
}

} // namespace
} // namespace tarnic
