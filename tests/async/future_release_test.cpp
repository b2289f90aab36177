#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "async/executors.h"
#include "async/future.h"
#include "async/future_state.h"
#include "async/job_queue.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using test::gate;

// An operation that keeps itself alive until it ends: its continuation holds
// the last reference to it, so letting the continuation go frees the
// operation, its promise and the promise's state, while the thread that
// completed the promise is still inside the completion.
struct self_owned_op {
    explicit self_owned_op(gate& g) : gone(g) {}
    ~self_owned_op() { gone.open(); }
    promise<void> done;
    gate& gone;
};

// Hands each job to a job queue and returns only once the operation is gone,
// so that the completing thread always goes on after its state was freed.
// Holds no owning handle: it may go last on the queue's worker.
class handing_over_executor : public IExecutor {
public:
    handing_over_executor(executor q, gate& g) : queue(std::move(q)), gone(g) {}
    void post(job j) override {
        queue.post(std::move(j));
        EXPECT_TRUE(gone.wait_for(std::chrono::seconds(60)));
    }

private:
    executor queue;
    gate& gone;
};

TEST(FutureRelease, AnOperationOwnedByItsContinuationMayEndInsideItsCompletion) {
    enum class where { immediate, job_queue };
    for (const where w : {where::immediate, where::job_queue}) {
        SCOPED_TRACE(w == where::immediate ? "immediate executor" : "job queue");
        gate gone;
        job_queue queue("self-owned operation", 0, 1);
        executor ex = w == where::immediate
                          ? immediate_executor()
                          : executor(std::make_shared<handing_over_executor>(queue, gone));
        std::atomic<bool> ran{false};
        auto op = std::make_shared<self_owned_op>(gone);
        self_owned_op* const raw = op.get();
        op->done.get_future()
            .set_executor(ex)
            .then(
                [op, &ran](future<void> f) {
                    f.get();
                    ran = true;
                },
                "own end")
            .ignore();
        op.reset();
        raw->done.set_value();
        EXPECT_TRUE(gone.wait_for(std::chrono::seconds(60)));
        EXPECT_TRUE(ran);
    }
}

// An operation forgotten once finished: a registry entry is the promise's only
// owner, and the one continuation, run at once, erases the entry from its
// body. The state goes while the continuation completes its own result, still
// inside the completion of the promise.
TEST(FutureRelease, AnImmediateContinuationMayForgetTheOperationItFinishes) {
    for (const bool result_kept : {true, false}) {
        SCOPED_TRACE(result_kept ? "result kept" : "result ignored");
        std::map<int, std::unique_ptr<promise<int>>> operations;
        operations.emplace(7, std::make_unique<promise<int>>());
        promise<int>* const op = operations.at(7).get();
        std::weak_ptr<future_shared_state_void> watch;
        future<int> result;
        {
            future<int> source = op->get_future();
            watch = source.state();
            result = source.set_executor(immediate_executor())
                         .then(
                             [&](future<int> f) {
                                 const int v = f.get();
                                 operations.erase(7);
                                 return v + 1;
                             },
                             "forgets its operation");
        }
        if (!result_kept) result.ignore();
        op->set_value(41);
        EXPECT_TRUE(operations.empty());
        EXPECT_TRUE(watch.expired());
        if (result_kept) {
            EXPECT_EQ(result.get(), 42);
        }
    }
}

// The same through a callback registered directly, whose callable is the
// last owner of the state.
TEST(FutureRelease, ACallbackHoldingTheLastOwnerOfItsStateMayLetItGo) {
    struct owner {
        std::shared_ptr<future_shared_state_void> state =
            std::make_shared<future_shared_state_void>();
    };
    for (const int callbacks : {1, 2}) {
        SCOPED_TRACE(testing::Message() << callbacks << " callbacks");
        auto o = std::make_shared<owner>();
        std::weak_ptr<future_shared_state_void> watch = o->state;
        future_shared_state_void* const raw = o->state.get();
        int called = 0;
        for (int i = 0; i < callbacks; ++i)
            raw->add_callback([o, &called] { ++called; }, job::make_invoker(), "holds its owner",
                              immediate_executor(), false, {});
        o.reset();
        raw->make_ready();
        EXPECT_EQ(called, callbacks);
        EXPECT_TRUE(watch.expired());
    }
}

} // namespace
} // namespace tarnic
